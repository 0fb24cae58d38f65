// The tab "Erweitert": the mouse pointer in captures, recognition, Esc in the editor, the editor
// window and the colour format.
import type { ColorFormat, CursorCapture } from "../../bridge/types";
import { Choice, SettingsRow, Toggle } from "./rows";
import { setter, type TabProps } from "./tabProps";

const CURSOR_CAPTURE: readonly (readonly [CursorCapture, string])[] = [
  ["auto", "Nur bei Vollbild"],
  ["include", "Immer aufnehmen"],
  ["exclude", "Nie aufnehmen"],
];
const COLOR_FORMATS: readonly (readonly [ColorFormat, string])[] = [
  ["hex", "HEX (#RRGGBB)"],
  ["rgb", "RGB (r, g, b)"],
  ["cssRgba", "CSS rgba()"],
  ["oklch", "OKLCH"],
];

export function AdvancedTab({ settings, save }: TabProps) {
  const set = setter(save);
  return (
    <>
      <SettingsRow label="Mauszeiger">
        <Choice
          label="Mauszeiger"
          value={settings.captureCursor}
          options={CURSOR_CAPTURE}
          fallback="auto"
          onChange={(value) => set({ captureCursor: value })}
        />
      </SettingsRow>
      <SettingsRow label="Texterkennung">
        <Toggle
          label="Zeilenumbrüche entfernen"
          checked={settings.ocrRemoveLineBreaks}
          onChange={(on) => set({ ocrRemoveLineBreaks: on })}
        />
      </SettingsRow>
      <SettingsRow label="Esc im Editor">
        <Toggle label="Bild kopieren" checked={settings.escCopies} onChange={(on) => set({ escCopies: on })} />
        <Toggle label="Bild speichern" checked={settings.escSaves} onChange={(on) => set({ escSaves: on })} />
      </SettingsRow>
      <SettingsRow label="Editor">
        <Toggle
          label="Immer im Vordergrund"
          checked={settings.alwaysOnTop}
          onChange={(on) => set({ alwaysOnTop: on })}
        />
        <Toggle
          label="100 % bevorzugen, wenn das Bild passt"
          checked={settings.preferActualSize}
          onChange={(on) => set({ preferActualSize: on })}
        />
      </SettingsRow>
      <SettingsRow label="Farbformat">
        <Choice
          label="Farbformat"
          value={settings.colorFormat}
          options={COLOR_FORMATS}
          fallback="hex"
          onChange={(value) => set({ colorFormat: value })}
        />
      </SettingsRow>
    </>
  );
}
