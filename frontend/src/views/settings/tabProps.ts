// What every tab of the settings window gets: the record as shown, and the save of a change.
import type { Hotkeys, Settings } from "../../bridge/types";

// A change computed from the record as last shown, so that edits faster than renders build on
// each other.
export type Update = (settings: Settings) => Partial<Settings>;

export interface TabProps {
  settings: Settings;
  save: (update: Update) => void;
}

// The save of fixed values.
export const setter =
  (save: TabProps["save"]) =>
  (changes: Partial<Settings>): void =>
    save(() => changes);

// A hot key's change: the whole `hotkeys` with that one member replaced (null removes it).
export const hotkeySaver =
  (save: TabProps["save"]) =>
  (key: keyof Hotkeys) =>
  (value: string | null): void =>
    save((s) => ({ hotkeys: { ...s.hotkeys, [key]: value } }));
