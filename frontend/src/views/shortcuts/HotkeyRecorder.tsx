// The control that sets one global hot key: shows the accelerator, records the next combination
// while the core's hot keys are suspended, and removes the shortcut.
import { useEffect, useEffectEvent, useRef, useState } from "react";
import { resumeHotkeys, suspendHotkeys } from "../../bridge/commands";
import { withErrorLog } from "../../page/helpers";
import { isMac } from "../../page/platform";
import { SUPER_KEY_CODES, accelFromKeyEvent, accelLabel } from "./accelerator";

export function recorderLabel(value: string | null, recording: boolean, mac: boolean = isMac): string {
  if (recording) return "Kürzel drücken …";
  return value === null ? "Aufnehmen" : accelLabel(value, mac);
}

const suspend = withErrorLog(suspendHotkeys);
const resume = withErrorLog(resumeHotkeys);

// Mounted only while recording. It suspends the core's hot keys so that a combination that is
// already assigned reaches the page, and takes every key press ahead of the page's own handlers.
// Unmounting, however recording ended, resumes them.
function HotkeyCapture({ onRecorded, onEnd }: { onRecorded: (accelerator: string) => void; onEnd: () => void }) {
  // The Super keys held down now, from their own presses and releases.
  const superHeld = useRef(new Set<string>());
  const keyDown = useEffectEvent((event: KeyboardEvent) => {
    event.preventDefault();
    event.stopImmediatePropagation();
    if (SUPER_KEY_CODES.has(event.code)) superHeld.current.add(event.code);
    if (event.code === "Escape") {
      onEnd();
      return;
    }
    const accelerator = accelFromKeyEvent(event, isMac, superHeld.current.size > 0);
    if (accelerator === null) return;
    onRecorded(accelerator);
    onEnd();
  });
  const end = useEffectEvent(() => onEnd());

  useEffect(() => {
    suspend();
    const onKey = (event: KeyboardEvent) => keyDown(event);
    const onKeyUp = (event: KeyboardEvent) => {
      superHeld.current.delete(event.code);
    };
    // A window that loses the focus or is hidden no longer gets the keys: stop, and give the
    // hot keys back, instead of leaving them all switched off.
    const onBlur = () => end();
    const onVisibility = () => {
      if (document.visibilityState === "hidden") end();
    };
    window.addEventListener("keydown", onKey, { capture: true });
    window.addEventListener("keyup", onKeyUp, { capture: true });
    window.addEventListener("blur", onBlur);
    document.addEventListener("visibilitychange", onVisibility);
    return () => {
      window.removeEventListener("keydown", onKey, { capture: true });
      window.removeEventListener("keyup", onKeyUp, { capture: true });
      window.removeEventListener("blur", onBlur);
      document.removeEventListener("visibilitychange", onVisibility);
      resume();
    };
  }, []);

  return null;
}

export function HotkeyRecorder({
  value,
  onChange,
}: {
  value: string | null;
  onChange: (value: string | null) => void;
}) {
  const [recording, setRecording] = useState(false);
  return (
    <div className="recorder">
      <button
        type="button"
        className={recording ? "recording" : undefined}
        aria-pressed={recording}
        // Recording ends when the button loses the focus, so a click gives it the focus.
        data-takes-focus=""
        onClick={() => setRecording((on) => !on)}
        onBlur={() => setRecording(false)}
      >
        {recorderLabel(value, recording)}
      </button>
      {value !== null && !recording && (
        <button type="button" className="clear" aria-label="Kürzel entfernen" onClick={() => onChange(null)}>
          ×
        </button>
      )}
      {recording && <HotkeyCapture onRecorded={onChange} onEnd={() => setRecording(false)} />}
    </div>
  );
}
