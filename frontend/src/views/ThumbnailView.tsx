// The view of its window; not built yet.
import { Pending } from "./Pending";

export function ThumbnailView() {
  return <Pending view="ThumbnailView" />;
}
