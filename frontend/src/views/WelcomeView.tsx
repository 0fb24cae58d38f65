// The view of its window; not built yet.
import { Pending } from "./Pending";

export function WelcomeView() {
  return <Pending view="WelcomeView" />;
}
