// The view of its window; not built yet.
import { Pending } from "./Pending";

export function OverlayView() {
  return <Pending view="OverlayView" />;
}
