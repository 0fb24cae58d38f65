// The recording bar and the recording frame; not built yet.
import { Pending } from "./Pending";

export function RecordingBarView() {
  return <Pending view="RecordingBarView" />;
}

export function RecordingFrameView() {
  return <Pending view="RecordingFrameView" />;
}
