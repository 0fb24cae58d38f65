// The tab "T3 Code": the hot key that pastes an area into T3 Code, and how its window is found.
import { isMac } from "../../page/platform";
import { HotkeyRecorder } from "../shortcuts/HotkeyRecorder";
import { SettingsRow } from "./rows";
import { hotkeySaver, setter, type TabProps } from "./tabProps";

const T3_PERMISSION_NOTE = isMac
  ? "Beim ersten Mal fragt macOS nach der Freigabe unter Systemeinstellungen → Datenschutz & Sicherheit → Bedienungshilfen. Ohne sie kann Dornak das Einfügen nicht auslösen."
  : "Läuft T3 Code als Wayland-Fenster außerhalb von X11, kann Dornak dort nichts einfügen.";

export function T3Tab({ settings, save }: TabProps) {
  const set = setter(save);
  return (
    <>
      <SettingsRow label="Bereich einfügen">
        <HotkeyRecorder value={settings.hotkeys.t3Area} onChange={hotkeySaver(save)("t3Area")} />
      </SettingsRow>
      <SettingsRow label="Fenster erkennen an">
        <input
          type="text"
          aria-label="Name des T3-Code-Fensters"
          placeholder="T3 Code"
          value={settings.t3Window}
          onChange={(event) => set({ t3Window: event.currentTarget.value })}
        />
      </SettingsRow>
      <p className="note">
        Mit dem Kürzel wählst du einen Bildschirmbereich. Dornak legt ihn in die Zwischenablage, holt das offene
        T3-Code-Fenster nach vorn und fügt das Bild dort ein ({isMac ? "⌘V" : "Strg+V"}). Es erscheint als Anhang im
        Eingabefeld; abgeschickt wird nichts.
      </p>
      <p className="note">
        Das Fenster wird am Namen der App oder des Fensters erkannt. „T3 Code“ passt auf die Desktop-App und auf einen
        Browser-Tab, dessen Seitentitel so beginnt. Gibt es mehrere Treffer, gilt das vorderste Fenster. Findet Dornak
        keines, bleibt das Bild in der Zwischenablage.
      </p>
      <p className="note">{T3_PERMISSION_NOTE}</p>
    </>
  );
}
