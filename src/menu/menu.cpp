// The menu bar's model and the router of menu clicks.
#include "menu/menu.h"

#include "core/log.h"

namespace dornak::menu {

using shell::MenuItem;
using shell::StandardItem;

std::optional<shell::Shortcut> shortcut_of(const std::string&) { return std::nullopt; }

MenuItem item(std::string id, std::string label, std::optional<std::string> accelerator) {
  MenuItem out = MenuItem::own(std::move(id), std::move(label));
  if (accelerator) {
    // Shown only; one that cannot be read shows nothing and leaves the item as it is.
    out.shortcut = shortcut_of(*accelerator);
    out.accelerator = std::move(accelerator);
  }
  return out;
}

MenuItem command_item(std::string_view command, std::string label, std::optional<std::string> accelerator) {
  return item(std::string(kCommandPrefix) + std::string(command), std::move(label), std::move(accelerator));
}

std::vector<shell::Submenu> bar() {
  const auto sep = MenuItem::separator;
  const auto standard = MenuItem::standard_item;
  return {
      {"Dornak",
       {standard(StandardItem::About, "Über Dornak"), sep(), item("settings", "Einstellungen …", "CmdOrCtrl+,"),
        item("updates", "Nach Updates suchen …"), sep(), standard(StandardItem::Hide, "Dornak ausblenden"),
        standard(StandardItem::HideOthers, "Andere ausblenden"), standard(StandardItem::ShowAll, "Alle einblenden"),
        sep(), standard(StandardItem::Quit, "Dornak beenden")}},
      {"Ablage",
       {command_item("copy-image", "Bild kopieren", "CmdOrCtrl+Shift+C"),
        command_item("save", "Sichern", "CmdOrCtrl+S"),
        command_item("save-as", "Sichern unter …", "CmdOrCtrl+Shift+S"),
        command_item("pin", "Anpinnen", "CmdOrCtrl+P"), command_item("ocr", "Text erkennen", "CmdOrCtrl+Shift+T"),
        sep(), item("open-file", "Öffnen …", "CmdOrCtrl+O"),
        item("load-clipboard", "Aus Zwischenablage", "CmdOrCtrl+Shift+V"), sep(),
        standard(StandardItem::CloseWindow, "Schließen")}},
      {"Bearbeiten",
       {command_item("undo", "Widerrufen", "CmdOrCtrl+Z"), command_item("redo", "Wiederholen", "CmdOrCtrl+Shift+Z"),
        sep(), standard(StandardItem::Cut, "Ausschneiden"), standard(StandardItem::Copy, "Kopieren"),
        standard(StandardItem::Paste, "Einfügen"), standard(StandardItem::SelectAll, "Alles auswählen"), sep(),
        command_item("duplicate", "Duplizieren", "CmdOrCtrl+D"),
        command_item("crop", "Auf Auswahl zuschneiden"), command_item("reset-crop", "Zuschnitt zurücksetzen")}},
      {"Darstellung",
       {command_item("zoom-in", "Vergrößern", "CmdOrCtrl+="), command_item("zoom-out", "Verkleinern", "CmdOrCtrl+-"),
        command_item("zoom-fit", "Einpassen", "CmdOrCtrl+1"),
        command_item("zoom-actual", "Originalgröße", "CmdOrCtrl+0"), sep(),
        standard(StandardItem::FullScreen, "Vollbild")}},
      {"Fenster", {standard(StandardItem::Minimize, "Im Dock ablegen")}},
  };
}

Result<void> build(const shell::App& app) {
  shell::App copy = app;
  app.shell().on_menu_event([copy](const std::string& id, std::uint32_t time) { handle(copy, id, time); });
  return app.shell().set_menu_bar(kMenuBarWindow, bar());
}

void handle(const shell::App& app, std::string_view id, std::uint32_t event_time) {
  (void)app;
  (void)id;
  (void)event_time;
}

}  // namespace dornak::menu
