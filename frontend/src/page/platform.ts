// The platform flag and the shortcut labels built on it.

// Dornak runs on Linux desktops, so the page always takes the non-mac branch (Strg, Alt,
// Umschalt), whatever the web view's user agent claims. The mac branch stays reachable through
// the explicit argument of `shortcutLabel`.
export const isMac = false;

// Word of a label, and the mac symbols it stands for, in the order of the words in a label.
const MODIFIER_WORDS: readonly (readonly [string, readonly string[]])[] = [
  ["Strg", ["⌃", "⌘"]],
  ["Alt", ["⌥"]],
  ["Umschalt", ["⇧"]],
];

const MODIFIER_SYMBOLS = /[⌃⌘⌥⇧]/gu;

// Turns a shortcut written the mac way ("⇧⌘C") into this platform's label ("Strg+Umschalt+C").
export function shortcutLabel(text: string, mac: boolean = isMac): string {
  if (mac) return text;
  const words = MODIFIER_WORDS.filter(([, symbols]) => symbols.some((s) => text.includes(s))).map(([w]) => w);
  const rest = text.replace(MODIFIER_SYMBOLS, "");
  return [...words, rest].join("+");
}
