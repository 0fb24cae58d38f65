// The window of the first start: where Dornak lives, three of its hot keys, the first capture.
import { closeWindow, runAction } from "../bridge/commands";
import type { ActionId, Hotkeys, Settings } from "../bridge/types";
import { withErrorLog } from "../page/helpers";
import { useSettings } from "../page/hooks";
import { isMac } from "../page/platform";
import { accelLabel } from "./shortcuts/accelerator";

export const WELCOME_KEYS: readonly (readonly [keyof Hotkeys, string])[] = [
  ["area", "Bereich aufnehmen"],
  ["fullscreen", "Vollbild aufnehmen"],
  ["ocr", "Text oder QR-Code erkennen"],
];

const NO_KEY = "–";

// The label of a hot key, or none when it is not set or the settings have not arrived.
export function welcomeKeyLabel(settings: Settings | null, key: keyof Hotkeys, mac: boolean = isMac): string | null {
  const accelerator = settings?.hotkeys[key] ?? null;
  return accelerator === null ? null : accelLabel(accelerator, mac);
}

const WHERE = isMac ? "in der Menüleiste oben rechts" : "im Infobereich der Taskleiste unten rechts";
const NOTE = isMac
  ? "Beim ersten Aufnehmen fragt macOS nach der Berechtigung „Bildschirmaufnahme“. Erlaube sie und starte Dornak danach einmal neu."
  : "Alle Kürzel kannst du in den Einstellungen ändern. Dornak startet auf Wunsch beim Anmelden.";

// Runs the action, then closes the window; when the action fails the window stays.
const runThenClose = (id: ActionId) =>
  withErrorLog(async () => {
    await runAction(id);
    await closeWindow();
  });

export function WelcomeView() {
  const settings = useSettings();
  return (
    <div className="welcome">
      <img src="/icon.png" width={72} height={72} alt="" />
      <h1>Installation erfolgreich</h1>
      <p className="welcome-lead">Dornak läuft jetzt {WHERE} und wartet auf dein erstes Bildschirmfoto.</p>
      <dl className="welcome-keys">
        {WELCOME_KEYS.map(([key, text]) => {
          const label = welcomeKeyLabel(settings, key);
          return (
            <div key={key}>
              <dt>{label === null ? NO_KEY : <kbd>{label}</kbd>}</dt>
              <dd>{text}</dd>
            </div>
          );
        })}
      </dl>
      <p className="welcome-note">{NOTE}</p>
      <div className="welcome-actions">
        <button type="button" onClick={runThenClose("settings")}>
          Einstellungen
        </button>
        <button type="button" className="primary" onClick={runThenClose("capture-area")}>
          Bereich aufnehmen
        </button>
        <button type="button" onClick={withErrorLog(closeWindow)}>
          Fertig
        </button>
      </div>
    </div>
  );
}
