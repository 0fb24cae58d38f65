// The view of its window; not built yet.
import { Pending } from "./Pending";

export function SettingsView() {
  return <Pending view="SettingsView" />;
}
