// The two windows around a screen recording: the frame that marks the area and the control bar.
// The core opens both when a recording is prepared and closes both when it is stopped or
// cancelled; the pages only learn that it runs, from "recording-started".
import { useEffect, useState } from "react";
import "./recording.css";
import { onRecordingStarted, runAction } from "../bridge/commands";
import { withErrorLog } from "../page/helpers";
import { useBridgeEvent } from "../page/hooks";
import { IconClose, IconRecord, IconStop } from "../page/icons";

export const TIMER_TICK_MS = 250;

// Whole minutes without padding, a colon and the seconds with two digits: 75 → "1:15".
export function formatElapsed(seconds: number): string {
  const whole = Math.max(0, Math.floor(seconds));
  const minutes = Math.floor(whole / 60);
  const rest = whole % 60;
  return `${minutes}:${String(rest).padStart(2, "0")}`;
}

// The page's clock reading when "recording-started" last arrived, or null before it. Every
// arrival counts anew, so a second start restarts the count.
export function useRecordingStart(): number | null {
  const [startedAt, setStartedAt] = useState<number | null>(null);
  useBridgeEvent(onRecordingStarted, () => setStartedAt(Date.now()));
  return startedAt;
}

// The elapsed time since `startedAt`, re-read every tick; it starts at 0:00.
export function RecordingTimer({ startedAt }: { startedAt: number }) {
  const [elapsed, setElapsed] = useState(0);

  useEffect(() => {
    setElapsed(0);
    const tick = setInterval(() => setElapsed(Math.floor((Date.now() - startedAt) / 1000)), TIMER_TICK_MS);
    return () => clearInterval(tick);
  }, [startedAt]);

  return <span className="recording-time">{formatElapsed(elapsed)}</span>;
}

export function RecordingFrameView() {
  const startedAt = useRecordingStart();
  return <div className={startedAt === null ? "recording-frame" : "recording-frame running"} />;
}

const startOrStop = withErrorLog(() => runAction("record-area"));
const cancel = withErrorLog(() => runAction("record-cancel"));

export function RecordingBarView() {
  const startedAt = useRecordingStart();

  useEffect(() => {
    // Esc cancels a prepared recording; while one runs the core ignores it.
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") cancel();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  if (startedAt === null) {
    return (
      <div className="recording-bar">
        <button type="button" className="recording-start" onClick={startOrStop}>
          <IconRecord />
          Start
        </button>
        <span className="recording-hint">Bereit</span>
        <button
          type="button"
          className="recording-cancel"
          aria-label="Abbrechen"
          title="Abbrechen (Esc)"
          onClick={cancel}
        >
          <IconClose />
        </button>
      </div>
    );
  }

  return (
    <div className="recording-bar">
      <span className="recording-dot" aria-hidden="true" />
      <RecordingTimer startedAt={startedAt} />
      <button type="button" className="recording-stop" onClick={startOrStop}>
        <IconStop />
        Stopp
      </button>
    </div>
  );
}
