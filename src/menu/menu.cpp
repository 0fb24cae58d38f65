// The menu bar's model and the router of menu clicks.
#include "menu/menu.h"

#include <fmt/format.h>

#include "actions/action.h"
#include "actions/actions.h"
#include "core/log.h"
#include "hotkeys/accelerator.h"

namespace dornak::menu {

using shell::MenuItem;
using shell::StandardItem;

namespace {

// The X key symbol of a key position as the US layout names it (menus show the symbol).
std::uint32_t keysym_of(std::string_view code) {
  if (code.size() == 4 && code.starts_with("Key")) return static_cast<std::uint32_t>('a' + (code[3] - 'A'));
  if (code.size() == 6 && code.starts_with("Digit")) return static_cast<std::uint32_t>(code[5]);
  if (code.size() >= 2 && code[0] == 'F' && code.size() <= 3) {
    const int n = std::stoi(std::string(code.substr(1)));
    if (n >= 1 && n <= 24) return 0xffbeu + static_cast<std::uint32_t>(n - 1);
  }
  if (code.size() == 7 && code.starts_with("Numpad") && code[6] >= '0' && code[6] <= '9') {
    return 0xffb0u + static_cast<std::uint32_t>(code[6] - '0');
  }
  static constexpr std::pair<std::string_view, std::uint32_t> kNamed[] = {{"NumpadAdd", 0xffab},
                                                                          {"NumpadSubtract", 0xffad},
                                                                          {"NumpadMultiply", 0xffaa},
                                                                          {"NumpadDivide", 0xffaf},
                                                                          {"NumpadDecimal", 0xffae},
                                                                          {"NumpadEnter", 0xff8d},
                                                                          {"NumpadEqual", 0xffbd},
                                                                          {"NumpadComma", 0xffac},
                                                                          {"Minus", '-'},
                                                                          {"Equal", '='},
                                                                          {"BracketLeft", '['},
                                                                          {"BracketRight", ']'},
                                                                          {"Backslash", '\\'},
                                                                          {"Semicolon", ';'},
                                                                          {"Quote", '\''},
                                                                          {"Backquote", '`'},
                                                                          {"Comma", ','},
                                                                          {"Period", '.'},
                                                                          {"Slash", '/'},
                                                                          {"IntlBackslash", '<'},
                                                                          {"IntlRo", '\\'},
                                                                          {"IntlYen", 0xa5},
                                                                          {"Space", ' '},
                                                                          {"Enter", 0xff0d},
                                                                          {"Tab", 0xff09},
                                                                          {"Backspace", 0xff08},
                                                                          {"Escape", 0xff1b},
                                                                          {"Insert", 0xff63},
                                                                          {"Delete", 0xffff},
                                                                          {"Home", 0xff50},
                                                                          {"End", 0xff57},
                                                                          {"PageUp", 0xff55},
                                                                          {"PageDown", 0xff56},
                                                                          {"ArrowUp", 0xff52},
                                                                          {"ArrowDown", 0xff54},
                                                                          {"ArrowLeft", 0xff51},
                                                                          {"ArrowRight", 0xff53},
                                                                          {"PrintScreen", 0xff61},
                                                                          {"ScrollLock", 0xff14},
                                                                          {"Pause", 0xff13},
                                                                          {"ContextMenu", 0xff67}};
  for (const auto& [name, keysym] : kNamed) {
    if (name == code) return keysym;
  }
  return 0;
}

}  // namespace

// The menus' accelerators name punctuation keys by their character ("CmdOrCtrl+,"); the parser
// knows them by their key codes.
std::string with_key_code(std::string_view accelerator) {
  static constexpr std::pair<char, std::string_view> kCodes[] = {
      {',', "Comma"},       {'.', "Period"},       {'-', "Minus"},     {'=', "Equal"},
      {'/', "Slash"},       {';', "Semicolon"},    {'\'', "Quote"},    {'`', "Backquote"},
      {'[', "BracketLeft"}, {']', "BracketRight"}, {'\\', "Backslash"}};
  const std::size_t plus = accelerator.rfind('+');
  const std::string_view key = plus == std::string_view::npos ? accelerator : accelerator.substr(plus + 1);
  if (key.size() != 1) return std::string(accelerator);
  for (const auto& [c, code] : kCodes) {
    if (key[0] == c) return std::string(accelerator.substr(0, accelerator.size() - 1)) + std::string(code);
  }
  return std::string(accelerator);
}

// "+" joins the parts of an accelerator, so the plus key is written "Plus". It has no key position
// of its own (Shift and = on an American keyboard, a key of its own on a German one): the menu shows
// its symbol, and the page answers the character however it was typed.
constexpr std::string_view kPlusKey = "+Plus";

namespace {

// The accelerator as the hot-key parser reads it; the plus key is read as a key of the same kind.
std::string parseable(std::string_view accelerator) {
  if (accelerator.ends_with(kPlusKey)) return std::string(accelerator.substr(0, accelerator.size() - 4)) + "Equal";
  return with_key_code(accelerator);
}

}  // namespace

std::optional<shell::Shortcut> shortcut_of(std::string_view accelerator) {
  const bool plus = accelerator.ends_with(kPlusKey);
  auto parsed = hotkeys::parse(parseable(accelerator));
  if (!parsed) return std::nullopt;
  const std::uint32_t keysym = plus ? '+' : keysym_of(parsed->key->code);
  if (keysym == 0) return std::nullopt;
  shell::Shortcut out;
  out.keysym = keysym;
  out.control = (parsed->modifiers & hotkeys::kCtrl) != 0;
  out.alt = (parsed->modifiers & hotkeys::kAlt) != 0;
  out.shift = (parsed->modifiers & hotkeys::kShift) != 0;
  out.super = (parsed->modifiers & hotkeys::kSuper) != 0;
  return out;
}

namespace {

// Shown only; one that cannot be read shows nothing and leaves the item as it is.
MenuItem with_accelerator(MenuItem out, std::optional<std::string> accelerator) {
  if (!accelerator) return out;
  out.shortcut = shortcut_of(*accelerator);
  if (out.shortcut) {
    out.shortcut_label = hotkeys::label(parseable(*accelerator));
    // "Strg++": the plus key's own symbol in place of the key it was read as.
    if (out.shortcut_label && accelerator->ends_with(kPlusKey)) out.shortcut_label->back() = '+';
  }
  out.accelerator = std::move(accelerator);
  return out;
}

// A standard item; `accelerator`: the keys that the web view takes for it, shown beside it.
MenuItem standard(StandardItem which, std::string label, std::optional<std::string> accelerator = std::nullopt) {
  return with_accelerator(MenuItem::standard_item(which, std::move(label)), std::move(accelerator));
}

}  // namespace

MenuItem item(std::string id, std::string label, std::optional<std::string> accelerator) {
  return with_accelerator(MenuItem::own(std::move(id), std::move(label)), std::move(accelerator));
}

MenuItem command_item(std::string_view command, std::string label, std::optional<std::string> accelerator) {
  return item(std::string(kCommandPrefix) + std::string(command), std::move(label), std::move(accelerator));
}

std::vector<shell::Submenu> bar() {
  const auto sep = MenuItem::separator;
  return {
      // On this desktop: "ausblenden" hides every window of Dornak until it is brought to the front
      // again (from the status-bar menu, a hot key or a capture); the other programs' windows are
      // minimised; "Alle einblenden" brings back what the two put away.
      {"Dornak",
       {standard(StandardItem::About, "Über Dornak"), sep(), item("settings", "Einstellungen …", "CmdOrCtrl+,"),
        item("updates", "Nach Updates suchen …"), sep(), standard(StandardItem::Hide, "Dornak ausblenden"),
        standard(StandardItem::HideOthers, "Andere Programme minimieren"),
        standard(StandardItem::ShowAll, "Alle einblenden"), sep(), standard(StandardItem::Quit, "Dornak beenden")}},
      {"Ablage",
       {command_item("copy-image", "Bild kopieren", "CmdOrCtrl+Shift+C"),
        command_item("save", "Sichern", "CmdOrCtrl+S"), command_item("save-as", "Sichern unter …", "CmdOrCtrl+Shift+S"),
        command_item("pin", "Anpinnen", "CmdOrCtrl+P"), command_item("ocr", "Text erkennen", "CmdOrCtrl+Shift+T"),
        sep(), item("open-file", "Öffnen …", "CmdOrCtrl+O"),
        item("load-clipboard", "Aus Zwischenablage", "CmdOrCtrl+Shift+V"), sep(),
        standard(StandardItem::CloseWindow, "Schließen")}},
      {"Bearbeiten",
       {command_item("undo", "Widerrufen", "CmdOrCtrl+Z"), command_item("redo", "Wiederholen", "CmdOrCtrl+Shift+Z"),
        sep(), standard(StandardItem::Cut, "Ausschneiden", "CmdOrCtrl+X"),
        standard(StandardItem::Copy, "Kopieren", "CmdOrCtrl+C"),
        standard(StandardItem::Paste, "Einfügen", "CmdOrCtrl+V"),
        standard(StandardItem::SelectAll, "Alles auswählen", "CmdOrCtrl+A"), sep(),
        command_item("duplicate", "Duplizieren", "CmdOrCtrl+D"), command_item("crop", "Auf Auswahl zuschneiden"),
        command_item("reset-crop", "Zuschnitt zurücksetzen")}},
      {"Darstellung",
       {command_item("zoom-in", "Vergrößern", "CmdOrCtrl+Plus"), command_item("zoom-out", "Verkleinern", "CmdOrCtrl+-"),
        command_item("zoom-fit", "Einpassen", "CmdOrCtrl+1"),
        command_item("zoom-actual", "Originalgröße", "CmdOrCtrl+0"), sep(),
        standard(StandardItem::FullScreen, "Vollbild")}},
      {"Fenster", {standard(StandardItem::Minimize, "Minimieren")}},
  };
}

Result<void> build(const shell::App& app) {
  shell::App copy = app;
  app.shell().on_menu_event([copy](const std::string& id) { handle(copy, id); });
  return app.shell().set_menu_bar(kMenuBarWindow, bar());
}

Route route(std::string_view id) {
  Route out;
  if (id.starts_with(kCommandPrefix)) {
    out.kind = Route::Kind::Command;
    out.command = std::string(id.substr(kCommandPrefix.size()));
  } else if (auto action = actions::from_id(id)) {
    out.kind = Route::Kind::Action;
    out.action = *action;
  }
  return out;
}

void handle(const shell::App& app, std::string_view id) {
  const Route target = route(id);
  switch (target.kind) {
    case Route::Kind::Command: {
      shell::Shell& shell = app.shell();
      for (const std::string& label : shell.labels()) {
        auto focused = shell.is_focused(label);
        if (!focused || !*focused) continue;  // a failed query counts as not focused
        auto sent = shell.emit_to(label, kMenuEvent, json::Json(target.command));
        if (!sent) logging::warn(kLogTarget, "Menübefehl {} nicht zugestellt: {}", target.command, sent.error());
        return;
      }
      return;  // no window has the focus: dropped without a word
    }
    case Route::Kind::Action: actions::run(app, target.action); return;
    case Route::Kind::Ignored: return;
  }
}

}  // namespace dornak::menu
