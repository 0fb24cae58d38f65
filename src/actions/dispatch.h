// What `run` calls for each action, as a table of replaceable operations: the real ones by
// default, recorders in the tests of the dispatch.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "actions/action.h"
#include "actions/overlay_state.h"
#include "core/result.h"
#include "shell/shell.h"

namespace dornak::actions {

struct Operations {
  using Flow = std::function<Result<void>(const shell::App&)>;
  Flow capture_fullscreen;
  std::function<Result<void>(const shell::App&, OverlayMode, std::uint32_t)> start_overlay;
  Flow repeat_area;
  Flow capture_active_window;
  std::function<void(const shell::App&, bool, std::uint32_t)> toggle_recording;
  Flow cancel_recording;
  Flow load_clipboard;
  Flow pick_and_open_file;
  std::function<Result<std::string>(const shell::App&, bool)> show_editor;
  std::function<Result<void>(const shell::App&, const std::optional<std::string>&)> show_settings;
};

// The operations of the program.
Operations default_operations();

// `run` with the given operations.
void run_with(const Operations& operations, const shell::App& app, Action action, std::uint32_t event_time);

}  // namespace dornak::actions
