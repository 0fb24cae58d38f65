// The start-up of the running application: the steps that bring Dornak up once the event loop is
// ready, in their fixed order. Every module is reached through `Services`, so the order and the
// one-time duties can be checked against fakes.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "autostart/autostart.h"
#include "core/result.h"
#include "settings/settings.h"
#include "shell/shell.h"

namespace dornak::app {

// What start-up reaches in the other modules.
struct Services {
  // Where the settings live (current file, legacy file); none when there is no configuration folder.
  std::function<std::optional<settings::Location>()> locate;
  autostart::LoginItem* login_item = nullptr;
  // Makes the system forget the privacy grants of the identifier.
  std::function<void(std::string_view identifier)> reset_grants;
  std::function<void()> init_notifications;
  std::function<Result<void>(const shell::App&)> show_welcome;
  // The status-bar item, given the hot keys its menu shows.
  std::function<Result<void>(const shell::App&, const settings::Hotkeys&)> create_tray;
  std::function<Result<void>(const shell::App&)> start_update_watch;
  // Registers the hot keys; one failure text per accelerator that could not be registered.
  std::function<std::vector<std::string>(const shell::App&, const settings::Hotkeys&)> apply_hotkeys;
  // Reads, decodes and delivers one image file; the error is its display text.
  std::function<Result<void>(const shell::App&, const std::string& path)> open_file;
};

// The whole start-up: policy, settings, the one-time duties, notifications, welcome, status-bar
// item, update watch, hot keys, then the files that arrived meanwhile. The first failing step
// ends it with its error.
Result<void> setup(const shell::App& app, const Services& services);

// Opens one file in the editor; a failure is logged, never shown.
void open_file(const shell::App& app, const Services& services, const std::string& path);

// Whether this start takes the settings over from the legacy folder: no current file (its
// metadata cannot be read) but a legacy one. Links are followed.
bool migrates(const settings::Location& location);

}  // namespace dornak::app
