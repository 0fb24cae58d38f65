// What the actions reach outside the one being run, as one table of replaceable operations: the
// job each trigger starts, how background work starts, the clock, and what the selection overlay
// hands its answer to. `run` and the overlay take the table from the managed state, else the
// program's own (default_operations, which names every real operation); tests manage a copy of
// the defaults with single entries replaced.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "actions/action.h"
#include "actions/actions.h"
#include "actions/overlay_state.h"
#include "capture/types.h"
#include "core/clock.h"
#include "core/result.h"
#include "imaging/image.h"
#include "ocr/ocr.h"
#include "shell/shell.h"

namespace dornak::actions {

struct Operations {
  // What each trigger starts (`run`).
  using Flow = std::function<Result<void>(const shell::App&)>;
  Flow capture_fullscreen;
  std::function<Result<void>(const shell::App&, OverlayMode)> start_overlay;
  Flow repeat_area;
  Flow capture_active_window;
  std::function<void(const shell::App&, bool)> toggle_recording;
  Flow cancel_recording;
  Flow load_clipboard;
  Flow pick_and_open_file;
  std::function<Result<std::string>(const shell::App&, bool)> show_editor;
  std::function<Result<void>(const shell::App&, const std::optional<std::string>&)> show_settings;

  // How work leaves the caller's thread: a job with its failure report (in_background), and a
  // thread of its own for the overlay's watchdog and warm-up.
  std::function<void(const shell::App&, Job)> background;
  std::function<void(std::function<void()>)> spawn;
  // The time of the overlay's stuck test, its watchdog and its waits.
  const Clock* clock = &monotonic_clock();

  // What the selection overlay hands its answer to, by mode.
  std::function<Result<void>(const shell::App&, const imaging::Image&, CaptureSource, const capture::Rect&, double)>
      deliver;
  std::function<Result<Recognized, ocr::OcrError>(const shell::App&, const imaging::Image&)> recognize;
  // A recording of `rect` (display-local points) on the display with that id and frame.
  std::function<Result<void>(const shell::App&, std::uint32_t, const capture::Rect&, const capture::Rect&)>
      prepare_recording;
  // Pastes the image (with its pixels per point) into "T3 Code".
  std::function<Result<void>(const shell::App&, const imaging::Image&, double)> paste_t3;
  // Whether closed overlay windows stay loaded (hidden) for the next capture.
  bool keep_windows = true;
};

// The operations of the program.
Operations default_operations();

// The managed table, else the program's own.
std::shared_ptr<const Operations> operations(const shell::App& app);

// `run` with the given operations.
void run_with(const Operations& operations, const shell::App& app, Action action);

}  // namespace dornak::actions
