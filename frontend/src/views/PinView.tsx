// The view of its window; not built yet.
import { Pending } from "./Pending";

export function PinView() {
  return <Pending view="PinView" />;
}
