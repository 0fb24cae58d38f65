// The command handlers: what each of the page's commands does, on the modules that do the work.
//
// The handlers keep no state. What they reach beyond the shell and the managed state (the settings
// store, the shot store) comes through `Env`, so that their logic can be checked against fakes;
// `define_handlers` puts them on the dispatcher. The update commands and the overlay's three are
// defined by their own modules.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "actions/action.h"
#include "actions/actions.h"
#include "autostart/autostart.h"
#include "capture/types.h"
#include "clipboard/platform/clipboard.h"
#include "commands/dispatcher.h"
#include "core/result.h"
#include "imaging/image.h"
#include "notify/notify.h"
#include "permission/permission.h"
#include "settings/settings.h"
#include "shell/shell.h"

namespace dornak::handlers {

inline constexpr std::string_view kShotGoneText = "Bild {} ist nicht mehr vorhanden";
inline constexpr std::string_view kShotGoneNoIdText = "Bild ist nicht mehr vorhanden";
inline constexpr std::string_view kNoFileText = "Keine Datei";
inline constexpr std::string_view kUnknownActionText = "Unbekannte Aktion {}";
inline constexpr std::string_view kBadScaleText = "Ungültiger Maßstab";
inline constexpr std::string_view kSavedTitle = "Gespeichert";
inline constexpr std::string_view kFolderPickerTitle = "Ordner für Bildschirmfotos";
inline constexpr std::string_view kNoSettingsText = "Die Einstellungen sind noch nicht geladen";
// A save of "set_settings" that failed, with the file system's text.
inline constexpr std::string_view kSettingsNotSavedText = "Einstellungen nicht gespeichert: {}";
// The largest side a window may have on X11.
inline constexpr double kMaxWindowSide = 32767;

struct Env {
  std::shared_ptr<clipboard::platform::Clipboard> clipboard;
  std::shared_ptr<notify::Notifier> notifier;
  std::shared_ptr<permission::Permissions> permissions;
  std::shared_ptr<autostart::LoginItem> login_item;

  // Hot keys: register (one failure text per refused accelerator), unregister all, and the set
  // the hot-key module registered last (none before the first registration).
  std::function<std::vector<std::string>(const shell::App&, const settings::Hotkeys&)> apply_hotkeys;
  std::function<void(const shell::App&)> suspend_hotkeys;
  std::function<std::optional<settings::Hotkeys>(const shell::App&)> applied_hotkeys;
  // Rebuilds the status-bar menu with these hot keys; the error is the shell's text.
  std::function<Result<void>(const shell::App&, const settings::Hotkeys&)> refresh_tray;

  // The capture actions.
  std::function<void(const shell::App&, actions::Action)> run_action;
  // Reads, decodes and delivers an image file; the error is its display text.
  std::function<Result<void>(const shell::App&, const std::string& path)> open_file;
  // Recognises text and codes and copies the result; the error is the display text.
  std::function<Result<actions::Recognized, std::string>(const shell::App&, const imaging::Image&)> recognize;

  // The mouse position in global points; none when it cannot be read. Main thread.
  std::function<std::optional<geometry::Point>(const shell::App&)> pointer;
  // Shows the folder picker and waits for the choice: the folder's path, or none. Task thread.
  std::function<std::optional<std::string>(const shell::App&)> choose_folder;
  // Shows the system's settings for screen access; the error is the system's text.
  std::function<Result<void>()> open_screen_access_settings;
  // Before a restart: ends a recording so that nothing of it is lost (none: nothing to end).
  // Main thread; blocks until the film is finished.
  std::function<void(const shell::App&)> finish_recording;
};

// Defines the 22 handlers of this module (all but the update and overlay commands).
Result<void> define_handlers(commands::Dispatcher& dispatcher, std::shared_ptr<const Env> env);

// "pin-" and a decimal number that fits 32 bits: that number.
std::optional<std::uint32_t> pin_shot_id(std::string_view label);

// Whether `scale` may size an image: finite and greater than 0.
bool valid_scale(double scale);

// A pin window of `width` × `height` pixels at `scale`, centred on `pointer`; each side within
// 1 to kMaxWindowSide points.
capture::Rect pin_rect(std::uint32_t width, std::uint32_t height, double scale, geometry::Point pointer);

}  // namespace dornak::handlers
