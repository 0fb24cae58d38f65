// The tab "Tastenkürzel": one recorder per global hot key.
import type { Hotkeys } from "../../bridge/types";
import { isMac } from "../../page/platform";
import { HotkeyRecorder } from "../shortcuts/HotkeyRecorder";
import { SettingsRow } from "./rows";
import { hotkeySaver, type TabProps } from "./tabProps";

const HOTKEY_ROWS: readonly (readonly [keyof Hotkeys, string])[] = [
  ["fullscreen", "Vollbild aufnehmen"],
  ["area", "Bereich aufnehmen"],
  ["repeatArea", "Bereich wiederholen"],
  ["anyWindow", "Fenster wählen"],
  ["activeWindow", "Aktives Fenster"],
  ["ocr", "Text / QR-Code erkennen"],
  ["record", "Bildschirmaufnahme (Bereich)"],
  ["recordFullscreen", "Bildschirmaufnahme (Vollbild)"],
  ["showApp", "Editor zeigen"],
];

const HOTKEYS_NOTE = isMac
  ? "Um ⇧⌘3 / ⇧⌘4 zu verwenden, schalte die Bildschirmfoto-Kürzel unter Systemeinstellungen → Tastatur → Tastaturkurzbefehle → Bildschirmfotos aus."
  : "Die Druck-Taste belegt oft die Arbeitsumgebung selbst. Soll Dornak sie nutzen, gib sie in den Tastaturkürzeln der Arbeitsumgebung frei.";
export function HotkeysTab({ settings, save }: TabProps) {
  const hotkey = hotkeySaver(save);
  return (
    <>
      {HOTKEY_ROWS.map(([key, text]) => (
        <SettingsRow key={key} label={text}>
          <HotkeyRecorder value={settings.hotkeys[key]} onChange={hotkey(key)} />
        </SettingsRow>
      ))}
      <p className="note">{HOTKEYS_NOTE}</p>
    </>
  );
}
