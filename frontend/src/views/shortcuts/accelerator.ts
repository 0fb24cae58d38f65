// Accelerator strings as the shortcut recorder writes them and as every view shows them.
//
// An accelerator is modifier names and one physical key code joined by "+" ("Shift+Super+KeyS").
// The recorder writes the modifiers in the order Control, Alt, Shift, then the command modifier
// (CmdOrCtrl on the mac, Super elsewhere), and the key's code as the page receives it. The core's
// hot-key parser reads exactly these names; labels read any order.

// The Windows (Super) key. WebKitGTK reports it as the key "OSLeft" or "OSRight" and sets no
// modifier flag for it while it is held, so the recorder notes it from its own presses.
export const SUPER_KEY_CODES: ReadonlySet<string> = new Set(["MetaLeft", "MetaRight", "OSLeft", "OSRight"]);

// Keys that never make a shortcut on their own.
export const IGNORED_KEY_CODES: ReadonlySet<string> = new Set([
  ...SUPER_KEY_CODES,
  "ShiftLeft",
  "ShiftRight",
  "AltLeft",
  "AltRight",
  "ControlLeft",
  "ControlRight",
  "CapsLock",
  "Fn",
  "",
]);

export const MAC_MODIFIER_SYMBOLS: Readonly<Record<string, string>> = {
  Alt: "⌥",
  Cmd: "⌘",
  CmdOrCtrl: "⌘",
  Command: "⌘",
  Control: "⌃",
  Ctrl: "⌃",
  Option: "⌥",
  Shift: "⇧",
  Super: "⌘",
};
const MAC_SYMBOL_ORDER = ["⌃", "⌥", "⇧", "⌘"];

export const MODIFIER_WORDS: Readonly<Record<string, string>> = {
  Alt: "Alt",
  Cmd: "Win",
  CmdOrCtrl: "Strg",
  Command: "Win",
  Control: "Strg",
  Ctrl: "Strg",
  Option: "Alt",
  Shift: "Umschalt",
  Super: "Win",
};
const WORD_ORDER = ["Strg", "Alt", "Umschalt", "Win"];

export const KEY_LABELS: Readonly<Record<string, string>> = {
  ArrowDown: "↓",
  ArrowLeft: "←",
  ArrowRight: "→",
  ArrowUp: "↑",
  Backquote: "`",
  Backslash: "\\",
  BracketLeft: "[",
  BracketRight: "]",
  Comma: ",",
  Enter: "↩",
  Equal: "=",
  Escape: "⎋",
  Minus: "-",
  Period: ".",
  Quote: "'",
  Semicolon: ";",
  Slash: "/",
  Space: "Leertaste",
  Tab: "⇥",
  // The keys that German keyboards name by a word or a mark of their own.
  Backspace: "Rücktaste",
  Insert: "Einfg",
  Delete: "Entf",
  Home: "Pos1",
  End: "Ende",
  PageUp: "Bild↑",
  PageDown: "Bild↓",
  PrintScreen: "Druck",
  ScrollLock: "Rollen",
  Pause: "Pause",
  ContextMenu: "Menü",
  NumLock: "Num",
  NumpadAdd: "NUM +",
  NumpadSubtract: "NUM -",
  NumpadMultiply: "NUM *",
  NumpadDivide: "NUM /",
  NumpadDecimal: "NUM ,",
  NumpadEnter: "NUM ↩",
  NumpadEqual: "NUM =",
  NumpadComma: "NUM Komma",
  IntlBackslash: "<",
  IntlRo: "Ro",
  IntlYen: "¥",
};

const FUNCTION_KEY = /^F[0-9]{1,2}$/;

// What of a keyboard event the recorder looks at.
export type KeyPress = Pick<KeyboardEvent, "code" | "ctrlKey" | "altKey" | "shiftKey" | "metaKey">;

// The accelerator of a key press, or null for a press that makes none (a lone modifier, or a
// plain key without modifier that is not a function key). `superHeld`: a Super key is down that
// the event's flags do not show.
export function accelFromKeyEvent(event: KeyPress, mac: boolean, superHeld: boolean = false): string | null {
  if (IGNORED_KEY_CODES.has(event.code)) return null;
  const modifiers: string[] = [];
  if (event.ctrlKey) modifiers.push("Control");
  if (event.altKey) modifiers.push("Alt");
  if (event.shiftKey) modifiers.push("Shift");
  if (event.metaKey || superHeld) modifiers.push(mac ? "CmdOrCtrl" : "Super");
  if (modifiers.length === 0 && !FUNCTION_KEY.test(event.code)) return null;
  return [...modifiers, event.code].join("+");
}

export function keyLabel(code: string): string {
  const fixed = KEY_LABELS[code];
  if (fixed !== undefined) return fixed;
  return code
    .replace(/^Key/, "")
    .replace(/^Digit/, "")
    .replace(/^Numpad/, "Num ")
    .toUpperCase();
}

// Sorts labels by their place in `order`; those without a place come first, as given.
function inOrder(labels: string[], order: readonly string[]): string[] {
  const unknown = labels.filter((l) => !order.includes(l));
  const known = labels.filter((l) => order.includes(l)).sort((a, b) => order.indexOf(a) - order.indexOf(b));
  return [...unknown, ...known];
}

// The accelerator as the user reads it: "⇧⌘4" on the mac, "Umschalt+Win+S" elsewhere.
export function accelLabel(accelerator: string, mac: boolean): string {
  const parts = accelerator.split("+");
  const key = parts.pop() ?? "";
  const keyText = key === "" ? "" : keyLabel(key);
  if (mac) {
    const symbols = inOrder(
      parts.map((m) => MAC_MODIFIER_SYMBOLS[m] ?? m),
      MAC_SYMBOL_ORDER,
    );
    return symbols.join("") + keyText;
  }
  const words = inOrder([...new Set(parts.map((m) => MODIFIER_WORDS[m] ?? m))], WORD_ORDER);
  return [...words, keyText].join("+");
}
