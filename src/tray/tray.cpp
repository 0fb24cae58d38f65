// The status-bar item: menu model, titles, and the item on the shell.
#include "tray/tray.h"

#include <cmath>

#include <fmt/format.h>

#include "actions/session.h"
#include "core/log.h"
#include "menu/menu.h"
#include "updater/updates.h"

namespace dornak::tray {

// Turns the program's state into the status-bar item and its menu. Labels and the item list come
// from pure functions of their arguments; small readers fetch the recording phase, the found
// version and the stored hot keys from the objects managed by the app, with a default for each
// that is absent. The public calls build the menu on the calling thread first and then hand only
// the change of the item to the main thread. Such a hand-over has two layers of result, one for
// reaching the main thread and one for the shell's own answer, and both are checked.
std::string updates_title(const std::optional<std::string>& found_version) {
  if (found_version) return fmt::format("Update auf Version {} installieren …", *found_version);
  return "Nach Updates suchen …";
}

std::string recording_title(std::chrono::duration<double> elapsed) {
  // The finite check guards the cast, as converting NaN or infinity to an integer is undefined
  // behaviour.
  const double seconds = elapsed.count();
  // Fractions are dropped; a negative or broken time counts as none elapsed.
  const auto whole = (std::isfinite(seconds) && seconds > 0) ? static_cast<std::uint64_t>(seconds) : 0;
  // For 65.9 seconds whole is 65, which gives "● 1:05". There is no hour field: 3725 seconds read
  // "● 62:05".
  return fmt::format("● {}:{:02}", whole / 60, whole % 60);
}

std::vector<shell::MenuItem> menu_for(const settings::Hotkeys& hotkeys, Recording recording,
                                      const std::optional<std::string>& found_version) {
  using menu::item;
  std::vector<shell::MenuItem> out;
  const char* record_label = recording == Recording::None       ? "Bildschirmaufnahme (Bereich) …"
                             : recording == Recording::Prepared ? "Bildschirmaufnahme starten"
                                                                : "Bildschirmaufnahme beenden";
  // One id serves all three phases and only the label changes, so the action behind "record-area"
  // has to decide by the phase whether to select, start or stop.
  out.push_back(item("record-area", record_label, hotkeys.record));
  // Full-screen recording is offered only while nothing is prepared or running. The menu thus has
  // 19 entries when idle and 18 otherwise, separators included.
  if (recording == Recording::None) {
    out.push_back(item("record-fullscreen", "Bildschirmaufnahme (Vollbild)", hotkeys.record_fullscreen));
  }
  out.push_back(shell::MenuItem::separator());
  out.push_back(item("capture-fullscreen", "Vollbild aufnehmen", hotkeys.fullscreen));
  out.push_back(item("capture-area", "Bereich aufnehmen", hotkeys.area));
  out.push_back(item("capture-area-t3", "Bereich in T3 Code einfügen", hotkeys.t3_area));
  out.push_back(item("capture-repeat-area", "Bereich wiederholen", hotkeys.repeat_area));
  out.push_back(item("capture-active-window", "Aktives Fenster aufnehmen", hotkeys.active_window));
  out.push_back(item("capture-any-window", "Fenster wählen …", hotkeys.any_window));
  out.push_back(shell::MenuItem::separator());
  out.push_back(item("recognize-text", "Text / QR-Code erkennen", hotkeys.ocr));
  out.push_back(item("load-clipboard", "Bild aus Zwischenablage"));
  out.push_back(item("open-file", "Bild öffnen …"));
  out.push_back(shell::MenuItem::separator());
  out.push_back(item("show-app", "Editor zeigen", hotkeys.show_app));
  out.push_back(item("settings", "Einstellungen …"));
  // The id stays "updates" whether the entry searches or installs; only the title tells them
  // apart.
  out.push_back(item("updates", updates_title(found_version)));
  out.push_back(shell::MenuItem::separator());
  out.push_back(shell::MenuItem::standard_item(shell::StandardItem::Quit, "Dornak beenden"));
  return out;
}

namespace {

// Without a managed session there can be no recording to show, so the idle menu is used.
Recording recording_state(const shell::App& app) {
  auto session = app.managed<actions::Session>();
  if (!session) return Recording::None;
  // Read under the session's recording lock, released before the menu is built.
  return session->recording.with([](const std::optional<actions::RecordingState>& state) {
    switch (actions::recording_phase(state)) {
      case actions::RecordingPhase::None: return Recording::None;
      case actions::RecordingPhase::Prepared: return Recording::Prepared;
      case actions::RecordingPhase::Running: return Recording::Running;
    }
    // Reached only by a phase value outside the three cases, which then counts as no recording.
    return Recording::None;
  });
}

std::optional<std::string> found_version(const shell::App& app) {
  if (auto updates = app.managed<updater::Updates>()) return updates->found_version();
  return std::nullopt;
}

std::optional<settings::Hotkeys> stored_hotkeys(const shell::App& app) {
  if (auto store = app.managed<settings::Store>()) return store->get().hotkeys;
  return std::nullopt;
}

}  // namespace

Result<std::vector<shell::MenuItem>> menu(const shell::App& app, const settings::Hotkeys& hotkeys) {
  // The phase and the version are read one after the other, not as one snapshot. A change in
  // between shows up with the next refresh.
  const Recording recording = recording_state(app);
  const auto version = found_version(app);
  return menu_for(hotkeys, recording, version);
}

Result<void> create(const shell::App& app, const settings::Hotkeys& hotkeys) {
  auto items = menu(app, hotkeys);
  if (!items) return fail(items.error());
  shell::StatusItemOptions options;
  options.id = std::string(kItemId);
  options.icon_rgba = panel_icon_pixels();
  options.icon_width = kIconSize;
  options.icon_height = kIconSize;
  options.tooltip = std::string(kTooltip);
  options.menu = std::move(*items);
  // The lambda borrows the local options, which works because the call waits for the lambda to
  // finish.
  auto done = app.main_thread().call([&]() { return app.shell().create_status_item(std::move(options)); });
  // This error means the main thread was not reached; the shell's own error is in the inner result
  // returned below.
  if (!done) return fail(done.error());
  return *done;
}

Result<void> refresh(const shell::App& app, const settings::Hotkeys& hotkeys) {
  auto items = menu(app, hotkeys);
  if (!items) return fail(items.error());
  auto done = app.main_thread().call([&app, &items]() -> Result<void> {
    // Checked on the main thread, in the same step as the change, so that the item's presence
    // isn't judged from another thread beforehand.
    if (!app.shell().has_status_item(kItemId)) return {};
    return app.shell().set_status_menu(kItemId, std::move(*items));
  });
  if (!done) return fail(done.error());
  return *done;
}

Result<void> refresh(const shell::App& app) {
  auto hotkeys = stored_hotkeys(app);
  // With no settings store the default hot keys label the menu.
  return refresh(app, hotkeys.value_or(settings::Hotkeys{}));
}

void show_recording_time(const shell::App& app, std::optional<std::chrono::duration<double>> elapsed) {
  std::optional<std::string> title;
  if (elapsed) title = recording_title(*elapsed);
  auto done = app.main_thread().call([&app, &title]() -> Result<void> {
    if (!app.shell().has_status_item(kItemId)) return {};
    return app.shell().set_status_title(kItemId, title);
  });
  // Folds both layers into one text: the hand-over error first, then the shell's, and an empty
  // string for success. The inner result is only looked at when the outer one holds a value.
  const std::string error = !done ? done.error() : (!*done ? done->error() : std::string());
  if (!error.empty()) logging::warn(kLogTarget, "Laufzeit nicht angezeigt: {}", error);
}

}  // namespace dornak::tray
