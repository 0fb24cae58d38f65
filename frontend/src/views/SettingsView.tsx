// The settings window: five tabs over the settings record. Every change is shown at once and
// sent to the core as the whole record; the hot keys the core could not register are listed.
import { useEffect, useRef, useState } from "react";
import { getSettings, onSettingsTab, setSettings } from "../bridge/commands";
import type { Settings } from "../bridge/types";
import { unreachable } from "../page/helpers";
import { useBridgeEvent } from "../page/hooks";
import { AdvancedTab } from "./settings/AdvancedTab";
import { GeneralTab } from "./settings/GeneralTab";
import { HotkeysTab } from "./settings/HotkeysTab";
import { T3Tab } from "./settings/T3Tab";
import type { TabProps, Update } from "./settings/tabProps";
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

const HOTKEY_PROBLEM_LEAD = "Kürzel nicht verfügbar: ";

function initialTab(): TabId {
  return tabFromId(new URLSearchParams(window.location.search).get("tab")) ?? "general";
}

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

  useBridgeEvent(onSettingsTab, (payload) => setTab(tabFromId(payload) ?? "general"));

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

    return () => {
      alive.current = false;
      window.removeEventListener("focus", read);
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

// A tab's rows, mounted afresh for each tab: a switch of the previous tab is never reused, so a
// change of tab animates no switch.
function TabContent({ tab, settings, save }: TabProps & { tab: TabId }) {
  switch (tab) {
    case "general":
      return <GeneralTab settings={settings} save={save} />;
    case "hotkeys":
      return <HotkeysTab settings={settings} save={save} />;
    case "t3":
      return <T3Tab settings={settings} save={save} />;
    case "updates":
      return (
        <UpdatesPanel
          autoUpdateCheck={settings.autoUpdateCheck}
          onAutoUpdateCheck={(on) => save(() => ({ autoUpdateCheck: on }))}
        />
      );
    case "advanced":
      return <AdvancedTab settings={settings} save={save} />;
    default:
      return unreachable(tab);
  }
}
