// The view of its window; not built yet.
import { Pending } from "./Pending";

export function EditorWindow() {
  return <Pending view="EditorWindow" />;
}
