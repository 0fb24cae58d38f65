// The accelerator grammar and the key table (see accelerator.h).
#include "hotkeys/accelerator.h"

#include <fmt/format.h>

#include <array>
#include <cctype>
#include <vector>

#include "core/ascii.h"

namespace dornak::hotkeys {
namespace {

// X key code = evdev code + 8. The labels follow the page's key labels.
constexpr Key kKeys[] = {
    {"KeyA", 38, "A"},
    {"KeyB", 56, "B"},
    {"KeyC", 54, "C"},
    {"KeyD", 40, "D"},
    {"KeyE", 26, "E"},
    {"KeyF", 41, "F"},
    {"KeyG", 42, "G"},
    {"KeyH", 43, "H"},
    {"KeyI", 31, "I"},
    {"KeyJ", 44, "J"},
    {"KeyK", 45, "K"},
    {"KeyL", 46, "L"},
    {"KeyM", 58, "M"},
    {"KeyN", 57, "N"},
    {"KeyO", 32, "O"},
    {"KeyP", 33, "P"},
    {"KeyQ", 24, "Q"},
    {"KeyR", 27, "R"},
    {"KeyS", 39, "S"},
    {"KeyT", 28, "T"},
    {"KeyU", 30, "U"},
    {"KeyV", 55, "V"},
    {"KeyW", 25, "W"},
    {"KeyX", 53, "X"},
    {"KeyY", 29, "Y"},
    {"KeyZ", 52, "Z"},
    {"Digit0", 19, "0"},
    {"Digit1", 10, "1"},
    {"Digit2", 11, "2"},
    {"Digit3", 12, "3"},
    {"Digit4", 13, "4"},
    {"Digit5", 14, "5"},
    {"Digit6", 15, "6"},
    {"Digit7", 16, "7"},
    {"Digit8", 17, "8"},
    {"Digit9", 18, "9"},
    {"F1", 67, "F1"},
    {"F2", 68, "F2"},
    {"F3", 69, "F3"},
    {"F4", 70, "F4"},
    {"F5", 71, "F5"},
    {"F6", 72, "F6"},
    {"F7", 73, "F7"},
    {"F8", 74, "F8"},
    {"F9", 75, "F9"},
    {"F10", 76, "F10"},
    {"F11", 95, "F11"},
    {"F12", 96, "F12"},
    {"F13", 191, "F13"},
    {"F14", 192, "F14"},
    {"F15", 193, "F15"},
    {"F16", 194, "F16"},
    {"F17", 195, "F17"},
    {"F18", 196, "F18"},
    {"F19", 197, "F19"},
    {"F20", 198, "F20"},
    {"F21", 199, "F21"},
    {"F22", 200, "F22"},
    {"F23", 201, "F23"},
    {"F24", 202, "F24"},
    {"Numpad0", 90, "NUM 0"},
    {"Numpad1", 87, "NUM 1"},
    {"Numpad2", 88, "NUM 2"},
    {"Numpad3", 89, "NUM 3"},
    {"Numpad4", 83, "NUM 4"},
    {"Numpad5", 84, "NUM 5"},
    {"Numpad6", 85, "NUM 6"},
    {"Numpad7", 79, "NUM 7"},
    {"Numpad8", 80, "NUM 8"},
    {"Numpad9", 81, "NUM 9"},
    {"NumpadAdd", 86, "NUM +"},
    {"NumpadSubtract", 82, "NUM -"},
    {"NumpadMultiply", 63, "NUM *"},
    {"NumpadDivide", 106, "NUM /"},
    {"NumpadDecimal", 91, "NUM ,"},
    {"NumpadEnter", 104, "NUM ↩"},
    {"NumpadEqual", 125, "NUM ="},
    {"NumpadComma", 129, "NUM Komma"},
    {"Minus", 20, "-"},
    {"Equal", 21, "="},
    {"BracketLeft", 34, "["},
    {"BracketRight", 35, "]"},
    {"Backslash", 51, "\\"},
    {"Semicolon", 47, ";"},
    {"Quote", 48, "'"},
    {"Backquote", 49, "`"},
    {"Comma", 59, ","},
    {"Period", 60, "."},
    {"Slash", 61, "/"},
    {"IntlBackslash", 94, "<"},
    {"IntlRo", 97, "Ro"},
    {"IntlYen", 132, "¥"},
    {"Space", 65, "Leertaste"},
    {"Enter", 36, "↩"},
    {"Tab", 23, "⇥"},
    {"Backspace", 22, "Rücktaste"},
    {"Escape", 9, "⎋"},
    {"Insert", 118, "Einfg"},
    {"Delete", 119, "Entf"},
    {"Home", 110, "Pos1"},
    {"End", 115, "Ende"},
    {"PageUp", 112, "Bild↑"},
    {"PageDown", 117, "Bild↓"},
    {"ArrowUp", 111, "↑"},
    {"ArrowDown", 116, "↓"},
    {"ArrowLeft", 113, "←"},
    {"ArrowRight", 114, "→"},
    {"PrintScreen", 107, "Druck"},
    {"ScrollLock", 78, "Rollen"},
    {"Pause", 127, "Pause"},
    {"ContextMenu", 135, "Menü"},
};

// A modifier as written. Names of one family stand for one key; "CmdOrCtrl" is a family of its
// own beside "Control" (the Command key where there is one), so the defaults may name both.
enum class Family : std::uint8_t { Control, CmdOrCtrl, Alt, Shift, Super };

// The bit says what the accelerator will hold, the family what counts as a repetition. They differ
// because two families share kCtrl.
struct ModifierName {
  std::string_view name;
  Modifier modifier;
  Family family;
};

// The whole part is compared, so "Cmd" (kSuper) never catches "CmdOrCtrl" (kCtrl) and the order of
// rows doesn't matter.
constexpr ModifierName kModifierNames[] = {
    {"Control", kCtrl, Family::Control},
    {"Ctrl", kCtrl, Family::Control},
    {"CmdOrCtrl", kCtrl, Family::CmdOrCtrl},
    {"CommandOrControl", kCtrl, Family::CmdOrCtrl},
    {"CmdOrControl", kCtrl, Family::CmdOrCtrl},
    {"CommandOrCtrl", kCtrl, Family::CmdOrCtrl},
    {"Alt", kAlt, Family::Alt},
    {"Option", kAlt, Family::Alt},
    {"Shift", kShift, Family::Shift},
    {"Super", kSuper, Family::Super},
    {"Cmd", kSuper, Family::Super},
    {"Command", kSuper, Family::Super},
    {"Meta", kSuper, Family::Super},
};

// The pointer leads into the static table. nullptr is no error yet: `parse` then tries the part as
// a key.
const ModifierName* find_modifier(std::string_view name) {
  for (const ModifierName& m : kModifierNames) {
    if (ascii::iequals(m.name, name)) return &m;
  }
  return nullptr;
}

// Strips blanks and tabs only and returns a view into the same characters, empty when nothing else
// was there.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// "T" and "1" as the defaults write them; arrows and a few other keys by their short names.
const Key* find_key_or_alias(std::string_view name) {
  // Page codes go first, then single characters, then aliases. Each route ends in `find_key`, so
  // "t", "T" and "KeyT" all yield the same table entry.
  if (const Key* key = find_key(name)) return key;
  if (name.size() == 1) {
    // std::toupper is undefined for negative values other than EOF, which a plain char can hold
    // for non-ASCII bytes, hence the cast.
    const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
    // The temporary string may die after the call, since the returned pointer refers to the table
    // and not to the name looked up.
    if (c >= 'A' && c <= 'Z') return find_key(std::string("Key") + c);
    if (c >= '0' && c <= '9') return find_key(std::string("Digit") + c);
  }
  struct Alias {
    std::string_view alias, code;
  };
  static constexpr Alias kAliases[] = {{"Up", "ArrowUp"},       {"Down", "ArrowDown"}, {"Left", "ArrowLeft"},
                                       {"Right", "ArrowRight"}, {"Esc", "Escape"},     {"Return", "Enter"}};
  // An alias needs its code in kKeys; otherwise it would come back as nullptr, like an unknown
  // name.
  for (const Alias& a : kAliases) {
    if (ascii::iequals(a.alias, name)) return find_key(a.code);
  }
  return nullptr;
}

}  // namespace

std::span<const Key> keys() { return kKeys; }

// The entry's address serves as the key's identity: Accelerator compares key pointers, so "Esc"
// and "Escape" parse to equal accelerators. A code must therefore stand in the table once; a
// second row would never be found.
const Key* find_key(std::string_view code) {
  for (const Key& key : kKeys) {
    if (ascii::iequals(key.code, code)) return &key;
  }
  return nullptr;
}

// Splits at "+", then takes each part but the last as a modifier and the last as the key, stopping
// at the first failure. "Control+Alt+CmdOrCtrl+T" sets kCtrl, kAlt and kCtrl again, giving
// modifiers 3 and the key with X code 28.
Result<Accelerator> parse(std::string_view text) {
  // Without this test, blank text would split into one empty part and be reported with
  // kEmptyPartText instead.
  if (trim(text).empty()) return fail(std::string(kEmptyText));
  std::vector<std::string_view> parts;
  // The piece after the final "+" is stored even when empty, so "Ctrl+" gives "Ctrl" and "" and
  // fails below. A "+" is always a separator; the numpad key has to be written "NumpadAdd".
  for (std::size_t start = 0;;) {
    const std::size_t plus = text.find('+', start);
    parts.push_back(trim(text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start)));
    if (plus == std::string_view::npos) break;
    // This is at most text.size(), the largest start that substr accepts without throwing.
    start = plus + 1;
  }
  Accelerator accelerator;
  // One bit per Family value, so the type has room for eight families.
  std::uint8_t families = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string_view part = parts[i];
    if (part.empty()) return fail(std::string(kEmptyPartText));
    const bool last = i + 1 == parts.size();
    if (const ModifierName* modifier = find_modifier(part)) {
      // Tested before the repetition, so "Ctrl+Ctrl" is reported as lacking a key.
      if (last) return fail(std::string(kNoKeyText));
      const auto family = static_cast<std::uint8_t>(1u << static_cast<unsigned>(modifier->family));
      // "Ctrl+Control" meets its own bit and is refused, while "Control+CmdOrCtrl" uses two bits
      // and passes. The part needs no escaping here, as it has just matched a table name apart
      // from case.
      if (families & family) return fail(fmt::format(fmt::runtime(kRepeatedModifierText), part));
      families |= family;
      accelerator.modifiers |= modifier->modifier;
      continue;
    }
    const Key* key = find_key_or_alias(part);
    if (!last) {
      // A known key ahead of the end gets its own text: "A+B" complains about a second key,
      // "Foo+B" about an unknown modifier.
      if (key) return fail(fmt::format(fmt::runtime(kSecondKeyText), ascii::escape_controls(part)));
      return fail(fmt::format(fmt::runtime(kUnknownModifierText), ascii::escape_controls(part)));
    }
    if (!key) return fail(fmt::format(fmt::runtime(kUnknownKeyText), ascii::escape_controls(part)));
    // Reached only for the last part, and the loop ends successfully only through here, so a
    // returned accelerator has its key.
    accelerator.key = key;
  }
  return accelerator;
}

// The order comes from kWords, not from the input: "Shift+Ctrl+A" becomes "Strg+Umschalt+A". The
// result is for display; `parse` doesn't know "Strg" or "Umschalt".
std::string label(const Accelerator& accelerator) {
  std::string out;
  static constexpr std::array<std::pair<Modifier, std::string_view>, 4> kWords = {
      {{kCtrl, "Strg"}, {kAlt, "Alt"}, {kShift, "Umschalt"}, {kSuper, "Win"}}};
  for (const auto& [modifier, word] : kWords) {
    if (accelerator.modifiers & modifier) {
      out += word;
      out += '+';
    }
  }
  if (accelerator.key) out += accelerator.key->label;
  return out;
}

std::optional<std::string> label(std::string_view text) {
  auto parsed = parse(text);
  if (!parsed) return std::nullopt;
  // Dereferencing yields an Accelerator, which selects the overload above rather than calling this
  // one again.
  return label(*parsed);
}

}  // namespace dornak::hotkeys
