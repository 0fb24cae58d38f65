// Key presses to accelerators and accelerators to labels, on both platforms, and the agreement
// with the key table that the core's hot-key parser reads.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";
import { accelFromKeyEvent, accelLabel, keyLabel, type KeyPress } from "./accelerator";

interface KeyCodes {
  modifiers: string[];
  keys: { code: string; x: number; label: string }[];
  labels: [string, string][];
}
const keyCodes: KeyCodes = JSON.parse(
  readFileSync(resolve(__dirname, "../../../../contract/bridge.json"), "utf8"),
).keyCodes;

const press = (code: string, held: string = ""): KeyPress => ({
  code,
  ctrlKey: held.includes("c"),
  altKey: held.includes("a"),
  shiftKey: held.includes("s"),
  metaKey: held.includes("m"),
});

describe("accelFromKeyEvent", () => {
  // held: c Control, a Alt/Option, s Shift, m Command/Windows key.
  it.each([
    ["KeyA", "s", "Shift+KeyA", "Shift+KeyA"],
    ["KeyR", "cam", "Control+Alt+CmdOrCtrl+KeyR", "Control+Alt+Super+KeyR"],
    ["Digit4", "sm", "Shift+CmdOrCtrl+Digit4", "Shift+Super+Digit4"],
    ["KeyS", "msac", "Control+Alt+Shift+CmdOrCtrl+KeyS", "Control+Alt+Shift+Super+KeyS"],
    ["F8", "", "F8", "F8"],
    ["F12", "c", "Control+F12", "Control+F12"],
    ["Numpad7", "c", "Control+Numpad7", "Control+Numpad7"],
    ["BracketLeft", "cs", "Control+Shift+BracketLeft", "Control+Shift+BracketLeft"],
    ["Space", "a", "Alt+Space", "Alt+Space"],
    ["Tab", "s", "Shift+Tab", "Shift+Tab"],
  ])("%s with %j records %s on the mac and %s elsewhere", (code, held, mac, other) => {
    expect(accelFromKeyEvent(press(code, held), true)).toBe(mac);
    expect(accelFromKeyEvent(press(code, held), false)).toBe(other);
  });

  it("takes a Super key held without its flag as the command modifier", () => {
    expect(accelFromKeyEvent(press("KeyS", "s"), false, true)).toBe("Shift+Super+KeyS");
    expect(accelFromKeyEvent(press("F5"), false, true)).toBe("Super+F5");
    expect(accelFromKeyEvent(press("KeyS", "cm"), false, true)).toBe("Control+Super+KeyS");
    expect(accelFromKeyEvent(press("KeyS", "s"), true, true)).toBe("Shift+CmdOrCtrl+KeyS");
  });

  it.each([
    ["a lone modifier", "ShiftLeft", "s"],
    ["the right Windows key", "MetaRight", "m"],
    ["the Windows key as WebKitGTK names it", "OSLeft", ""],
    ["the right one, with Control", "OSRight", "c"],
    ["Control with Control", "ControlLeft", "c"],
    ["Caps Lock", "CapsLock", ""],
    ["Fn", "Fn", "c"],
    ["an empty code", "", "c"],
    ["a letter without modifier", "KeyA", ""],
    ["Tab without modifier", "Tab", ""],
    ["a digit without modifier", "Digit1", ""],
    ["no function key: F", "F", ""],
    ["no function key: F100", "F100", ""],
    ["no function key: FX1", "FX1", ""],
  ])("records nothing for %s", (_, code, held) => {
    expect(accelFromKeyEvent(press(code, held), false)).toBeNull();
    expect(accelFromKeyEvent(press(code, held), true)).toBeNull();
  });
});

describe("accelLabel", () => {
  it.each([
    ["CmdOrCtrl+Shift+1", "⇧⌘1", "Strg+Umschalt+1"],
    ["CmdOrCtrl+Shift+2", "⇧⌘2", "Strg+Umschalt+2"],
    ["Control+Alt+CmdOrCtrl+T", "⌃⌥⌘T", "Strg+Alt+T"],
    ["Control+Alt+CmdOrCtrl+O", "⌃⌥⌘O", "Strg+Alt+O"],
    ["Shift+CmdOrCtrl+Digit4", "⇧⌘4", "Strg+Umschalt+4"],
    ["Control+Alt+CmdOrCtrl+KeyR", "⌃⌥⌘R", "Strg+Alt+R"],
    ["Shift+Super+KeyS", "⇧⌘S", "Umschalt+Win+S"],
    ["Super+Alt+Control+KeyS", "⌃⌥⌘S", "Strg+Alt+Win+S"],
    ["Option+Cmd+KeyP", "⌥⌘P", "Alt+Win+P"],
    ["Control+Numpad1", "⌃NUM 1", "Strg+NUM 1"],
    ["Control+Ctrl+KeyA", "⌃⌃A", "Strg+A"],
    ["Hyper+Shift+KeyA", "Hyper⇧A", "Hyper+Umschalt+A"],
    ["F8", "F8", "F8"],
    ["Alt+Space", "⌥Leertaste", "Alt+Leertaste"],
    ["Control+BracketRight", "⌃]", "Strg+]"],
    ["Control+Backspace", "⌃Rücktaste", "Strg+Rücktaste"],
    ["Control+PrintScreen", "⌃Druck", "Strg+Druck"],
    ["Shift+Super+PageDown", "⇧⌘Bild↓", "Umschalt+Win+Bild↓"],
    ["Alt+NumpadAdd", "⌥NUM +", "Alt+NUM +"],
    ["Shift+", "⇧", "Umschalt+"],
  ])("%s reads %s on the mac and %s elsewhere", (accelerator, mac, other) => {
    expect(accelLabel(accelerator, true)).toBe(mac);
    expect(accelLabel(accelerator, false)).toBe(other);
  });

  it.each([
    ["KeyA", "A"],
    ["Digit4", "4"],
    ["F8", "F8"],
    ["Numpad7", "NUM 7"],
    ["Backspace", "Rücktaste"],
    ["NumLock", "Num"],
    ["Delete", "Entf"],
    ["AudioVolumeUp", "AUDIOVOLUMEUP"],
    ["1", "1"],
    ["Backquote", "`"],
    ["Backslash", "\\"],
    ["Escape", "⎋"],
    ["ArrowLeft", "←"],
  ])("the key %s reads %s", (code, label) => {
    expect(keyLabel(code)).toBe(label);
  });
});

// What the recorder writes must be what the core registers, and both show the same labels.
describe("the key table shared with the core", () => {
  it("holds every modifier name the recorder writes", () => {
    const all = press("KeyA", "casm");
    for (const mac of [true, false]) {
      const modifiers = accelFromKeyEvent(all, mac)!.split("+").slice(0, -1);
      for (const name of modifiers) expect(keyCodes.modifiers).toContain(name);
    }
  });

  it("labels every key the way the core does, and records each with a modifier as its code", () => {
    expect(keyCodes.keys.length).toBeGreaterThan(90);
    for (const { code, label } of keyCodes.keys) {
      expect(keyLabel(code), code).toBe(label);
      expect(accelFromKeyEvent(press(code, "c"), false)).toBe(`Control+${code}`);
    }
  });

  it("gives the menus' labels for the shared examples", () => {
    for (const [accelerator, label] of keyCodes.labels) expect(accelLabel(accelerator, false), accelerator).toBe(label);
  });
});
