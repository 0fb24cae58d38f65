// The settings window: five tabs over the settings record. Every change is shown at once and
// sent to the core as the whole record; the hot keys the core could not register are listed.
import { useEffect, useRef, useState } from "react";
import { chooseSaveFolder, getSettings, onSettingsTab, setSettings } from "../bridge/commands";
import type { AreaOpens, ColorFormat, CursorCapture, Hotkeys, Settings, ThumbnailClosing } from "../bridge/types";
import { unreachable } from "../page/helpers";
import { isMac } from "../page/platform";
import { HotkeyRecorder } from "./recorder/HotkeyRecorder";
import { Choice, Radio, SettingsRow, Toggle } from "./settings/rows";
import { UpdatesPanel } from "./settings/UpdatesPanel";

export const SETTINGS_TABS = [
  ["general", "Allgemein"],
  ["hotkeys", "Tastenkürzel"],
  ["t3", "T3 Code"],
  ["updates", "Updates"],
  ["advanced", "Erweitert"],
] as const;

export type TabId = (typeof SETTINGS_TABS)[number][0];

export function tabFromId(id: unknown): TabId | null {
  return SETTINGS_TABS.find(([tab]) => tab === id)?.[0] ?? null;
}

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

const AREA_OPENS: readonly (readonly [AreaOpens, string])[] = [
  ["editor", "Editor"],
  ["thumbnail", "Vorschau"],
];
const THUMBNAIL_CLOSING: readonly (readonly [ThumbnailClosing, string])[] = [
  ["manual", "Mit Schließen-Knopf"],
  ["automatic", "Automatisch (Klick daneben)"],
];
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

const HOTKEY_PROBLEM_LEAD = "Kürzel nicht verfügbar: ";

const HOTKEYS_NOTE = isMac
  ? "Um ⇧⌘3 / ⇧⌘4 zu verwenden, schalte die Bildschirmfoto-Kürzel unter Systemeinstellungen → Tastatur → Tastaturkurzbefehle → Bildschirmfotos aus."
  : "Die Druck-Taste belegt oft die Arbeitsumgebung selbst. Soll Dornak sie nutzen, gib sie in den Tastaturkürzeln der Arbeitsumgebung frei.";
const T3_PERMISSION_NOTE = isMac
  ? "Beim ersten Mal fragt macOS nach der Freigabe unter Systemeinstellungen → Datenschutz & Sicherheit → Bedienungshilfen. Ohne sie kann Dornak das Einfügen nicht auslösen."
  : "Läuft T3 Code als Wayland-Fenster außerhalb von X11, kann Dornak dort nichts einfügen.";

function initialTab(): TabId {
  return tabFromId(new URLSearchParams(window.location.search).get("tab")) ?? "general";
}

type Update = (settings: Settings) => Partial<Settings>;

export function SettingsView() {
  const [tab, setTab] = useState<TabId>(initialTab);
  const [settings, setShown] = useState<Settings | null>(null);
  const [problems, setProblems] = useState<string[]>([]);
  // The record as last shown, for edits that follow each other faster than renders.
  const latest = useRef<Settings | null>(null);
  // One entry per read of the settings still under way: the changes made since it was sent,
  // which its answer does not know yet.
  const openReads = useRef(new Set<Partial<Settings>>());
  const alive = useRef(false);

  const show = (next: Settings) => {
    latest.current = next;
    setShown(next);
  };

  // Read at start, again whenever the window gains the focus (the login item or the file may have
  // changed outside this window, and an old copy sent back would undo that), and after a save
  // that failed, so that the controls show what is stored.
  const read = () => {
    const edits: Partial<Settings> = {};
    openReads.current.add(edits);
    getSettings().then(
      (value) => {
        openReads.current.delete(edits);
        if (alive.current) show({ ...value, ...edits });
      },
      (error: unknown) => {
        openReads.current.delete(edits);
        console.error(error);
      },
    );
  };

  useEffect(() => {
    alive.current = true;
    read();
    window.addEventListener("focus", read);

    let unlisten: (() => void) | null = null;
    onSettingsTab((payload) => setTab(tabFromId(payload) ?? "general")).then(
      (stop) => {
        if (alive.current) unlisten = stop;
        else stop();
      },
      (error: unknown) => console.error(error),
    );
    return () => {
      alive.current = false;
      window.removeEventListener("focus", read);
      unlisten?.();
    };
  }, []);

  const save = (update: Update) => {
    const current = latest.current;
    if (current === null) return;
    const changes = update(current);
    for (const edits of openReads.current) Object.assign(edits, changes);
    const next = { ...current, ...changes };
    show(next);
    setSettings(next).then(
      (failed) => {
        if (alive.current) setProblems(failed.map((hotkey) => HOTKEY_PROBLEM_LEAD + hotkey));
      },
      (error: unknown) => {
        if (!alive.current) return;
        // The core's own text says what failed; the record it kept is shown again.
        setProblems([String(error)]);
        read();
      },
    );
  };

  if (settings === null) return null;
  const label = SETTINGS_TABS.find(([id]) => id === tab)![1];
  return (
    <div className="settings">
      <nav className="tabs">
        {SETTINGS_TABS.map(([id, text]) => (
          <button
            key={id}
            type="button"
            className={id === tab ? "active" : undefined}
            aria-pressed={id === tab}
            onClick={() => setTab(id)}
          >
            {text}
          </button>
        ))}
      </nav>
      <main className="panel">
        <h1 className="panel-title">{label}</h1>
        {/* Keyed by tab: a switch kept across tabs would flip to the next tab's value and slide. */}
        <TabContent key={tab} tab={tab} settings={settings} save={save} />
        {problems.length > 0 && (
          <div className="problems">
            {problems.map((problem, index) => (
              <p key={index}>{problem}</p>
            ))}
          </div>
        )}
      </main>
    </div>
  );
}

function TabContent({ tab, settings, save }: { tab: TabId; settings: Settings; save: (update: Update) => void }) {
  const set = (changes: Partial<Settings>) => save(() => changes);
  const hotkey = (key: keyof Hotkeys) => (value: string | null) =>
    save((s) => ({ hotkeys: { ...s.hotkeys, [key]: value } }));

  switch (tab) {
    case "general": {
      const folder = settings.saveFolder ?? "Schreibtisch";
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
    case "hotkeys":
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
    case "t3":
      return (
        <>
          <SettingsRow label="Bereich einfügen">
            <HotkeyRecorder value={settings.hotkeys.t3Area} onChange={hotkey("t3Area")} />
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
            Das Fenster wird am Namen der App oder des Fensters erkannt. „T3 Code“ passt auf die Desktop-App und auf
            einen Browser-Tab, dessen Seitentitel so beginnt. Gibt es mehrere Treffer, gilt das vorderste Fenster.
            Findet Dornak keines, bleibt das Bild in der Zwischenablage.
          </p>
          <p className="note">{T3_PERMISSION_NOTE}</p>
        </>
      );
    case "updates":
      return (
        <UpdatesPanel
          autoUpdateCheck={settings.autoUpdateCheck}
          onAutoUpdateCheck={(on) => set({ autoUpdateCheck: on })}
        />
      );
    case "advanced":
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
    default:
      return unreachable(tab);
  }
}
