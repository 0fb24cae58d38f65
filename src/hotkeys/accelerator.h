// Accelerator strings: modifier names and one key joined by "+", as the settings store them
// ("CmdOrCtrl+Shift+1", "Control+Alt+CmdOrCtrl+T") and as the shortcut recorder writes them
// (modifiers, then the physical key code of the page: "Control+Shift+KeyA", "F8", "Numpad7").
//
// The key is a position on the keyboard, not a character: "KeyA" is the key left of "S" whatever
// the layout says it types. It maps to the X key code of that position under the evdev key codes
// that Xorg (evdev and libinput drivers), Xvfb and XWayland use, so no keyboard layout is consulted.
//
// Names are matched without regard to case. "CmdOrCtrl" (also "CommandOrControl") is Ctrl on this
// platform; "Super", "Cmd", "Command" and "Meta" are the Windows key; "Option" is Alt. Besides the
// page's key codes, the single letters and digits ("T", "1") name their keys. Each modifier is
// named once, where "Control" and "CmdOrCtrl" count as two names (the defaults use both), and a
// control character in a refused part is shown as an escape ("\u0000"). Pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"

namespace dornak::hotkeys {

// Failure texts of the parser (the global-shortcut service reports them as they are).
inline constexpr std::string_view kEmptyText = "Leeres Kürzel";
inline constexpr std::string_view kEmptyPartText = "Leerer Bestandteil im Kürzel";
inline constexpr std::string_view kNoKeyText = "Kürzel ohne Taste";
inline constexpr std::string_view kUnknownModifierText = "Unbekannte Zusatztaste `{}`";
inline constexpr std::string_view kUnknownKeyText = "Unbekannte Taste `{}`";
inline constexpr std::string_view kSecondKeyText = "Nur eine Taste pro Kürzel, `{}` ist keine Zusatztaste";
inline constexpr std::string_view kRepeatedModifierText = "Zusatztaste `{}` mehrfach im Kürzel";

// Modifier bits of an accelerator (not the X masks: the service looks those up on the server).
enum Modifier : std::uint8_t {
  kCtrl = 1 << 0,
  kAlt = 1 << 1,
  kShift = 1 << 2,
  kSuper = 1 << 3,
};

// One key of the table: the page's code, the X key code (evdev code + 8) and the label that the
// page shows for it.
struct Key {
  std::string_view code;
  std::uint8_t x_keycode = 0;
  std::string_view label;
};

// Every key an accelerator may name, in table order (the "keyCodes" of contract/bridge.json).
std::span<const Key> keys();
// The key of a page code ("KeyA"), matched without regard to case; nullptr when unknown.
const Key* find_key(std::string_view code);

struct Accelerator {
  std::uint8_t modifiers = 0;  // Modifier bits
  const Key* key = nullptr;    // never nullptr in a parsed accelerator

  bool operator==(const Accelerator& other) const { return modifiers == other.modifiers && key == other.key; }
};

// The modifiers and the key; the error is one of the texts above.
Result<Accelerator> parse(std::string_view text);

// The label for menus, in the page's words and order: "Strg", "Alt", "Umschalt", "Win", then the
// key, joined by "+" ("CmdOrCtrl+Shift+1" → "Strg+Umschalt+1").
std::string label(const Accelerator& accelerator);
// The label of an accelerator string; none when it does not parse (menus then show none).
std::optional<std::string> label(std::string_view text);

}  // namespace dornak::hotkeys
