// The tab "Allgemein": where and how captures are saved, what follows a capture, the preview and
// the start at login.
import { chooseSaveFolder } from "../../bridge/commands";
import type { AreaOpens, Settings, ThumbnailClosing } from "../../bridge/types";
import { Choice, Radio, SettingsRow, Toggle } from "./rows";
import { setter, type TabProps } from "./tabProps";

const AREA_OPENS: readonly (readonly [AreaOpens, string])[] = [
  ["editor", "Editor"],
  ["thumbnail", "Vorschau"],
];
const THUMBNAIL_CLOSING: readonly (readonly [ThumbnailClosing, string])[] = [
  ["manual", "Mit Schließen-Knopf"],
  ["automatic", "Automatisch (Klick daneben)"],
];

export function GeneralTab({ settings, save }: TabProps) {
  const set = setter(save);
  const folder = settings.saveFolder ?? "Schreibtisch";
  // A cancelled dialog keeps the folder; there is no way back to the desktop.
  const chooseFolder = () => {
    chooseSaveFolder().then(
      (path) => {
        if (path !== null) set({ saveFolder: path });
      },
      (error: unknown) => console.error(error),
    );
  };
  const after = (key: keyof Settings["afterCapture"]) => (on: boolean) =>
    save((s) => ({ afterCapture: { ...s.afterCapture, [key]: on } }));
  return (
    <>
      <SettingsRow label="Ordner für Bilder">
        <button type="button" className="path" title={folder} onClick={chooseFolder}>
          {folder}
        </button>
      </SettingsRow>
      <SettingsRow label="Format">
        <Radio
          name="saveFormat"
          label="PNG"
          checked={settings.saveFormat === "png"}
          onSelect={() => set({ saveFormat: "png" })}
        />
        <Radio
          name="saveFormat"
          label="Automatisch (PNG oder JPEG)"
          checked={settings.saveFormat === "auto"}
          onSelect={() => set({ saveFormat: "auto" })}
        />
      </SettingsRow>
      <SettingsRow label="Retina-Bilder">
        <Toggle
          label="Beim Speichern auf 1× verkleinern"
          checked={settings.downscaleOnSave}
          onChange={(on) => set({ downscaleOnSave: on })}
        />
      </SettingsRow>
      <hr />
      <SettingsRow label="Nach der Aufnahme">
        <Toggle label="Zeigen" checked={settings.afterCapture.show} onChange={after("show")} />
        <Toggle label="Kopieren" checked={settings.afterCapture.copy} onChange={after("copy")} />
        <Toggle label="Speichern" checked={settings.afterCapture.save} onChange={after("save")} />
      </SettingsRow>
      <SettingsRow label="Bereich öffnet">
        <Choice
          label="Bereich öffnet"
          value={settings.areaOpens}
          options={AREA_OPENS}
          fallback="editor"
          onChange={(value) => set({ areaOpens: value })}
        />
      </SettingsRow>
      <SettingsRow label="Vorschau schließen">
        <Choice
          label="Vorschau schließen"
          value={settings.thumbnailClosing}
          options={THUMBNAIL_CLOSING}
          fallback="manual"
          onChange={(value) => set({ thumbnailClosing: value })}
        />
      </SettingsRow>
      <hr />
      <SettingsRow label="Autostart">
        <Toggle
          label="Beim Anmelden starten"
          checked={settings.launchAtLogin}
          onChange={(on) => set({ launchAtLogin: on })}
        />
      </SettingsRow>
    </>
  );
}
