// The view of its window; not built yet.
import { Pending } from "./Pending";

export function PermissionView() {
  return <Pending view="PermissionView" />;
}
