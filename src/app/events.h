// The application's two event handlers: files handed to the running program, and the events of
// its windows (close turns into hiding for the windows that live on; a destroyed pin frees its
// image).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/setup.h"
#include "shell/shell.h"

namespace dornak::app {

// The local path of a file URL: a hierarchical path, no host or "localhost", each segment
// percent-decoded after a "/". None for anything else, and for a path holding a NUL byte.
std::optional<std::string> file_url_to_path(std::string_view url);

// Application events that reach `on_run_event`.
struct Opened {
  std::vector<std::string> urls;  // in the order the system gave them
};
struct ExitRequested {
  std::optional<int> code;  // none: the last window closed
  bool prevent = false;     // set by the handler
};
using RunEvent = std::variant<Opened, ExitRequested>;

// Opened: the first URL that converts is opened at once once the settings are managed, else
// kept for the end of start-up. ExitRequested without a code is prevented.
void on_run_event(const shell::App& app, const Services& services, RunEvent& event);

void on_window_event(const shell::App& app, shell::WindowEvent& event);

}  // namespace dornak::app
