// The recording flow around the engine: choosing the area (prepare), the frame and control bar
// windows, starting, stopping and cancelling, the elapsed time in the status bar, and the
// finished film marked, announced and shown in the file manager.
//
// The toggle and the entry points run by `run` are declared in actions.h; this header adds what
// the selection overlay, the exit and the tests need.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "capture/types.h"
#include "core/result.h"
#include "shell/shell.h"

namespace dornak::actions {

inline constexpr std::string_view kRecordingStartedEvent = "recording-started";
inline constexpr std::string_view kRecordingSavedTitle = "Bildschirmaufnahme gesichert";

inline constexpr double kFrameMargin = 4;  // the frame window's margin around the area
inline constexpr double kBarWidth = 230;
inline constexpr double kBarHeight = 48;
inline constexpr std::chrono::milliseconds kTitleInterval{500};

// Where the two windows go, in global points.
struct RecordingGeometry {
  capture::Rect frame;
  capture::Rect bar;
  bool operator==(const RecordingGeometry&) const = default;
};

// The frame is the area grown by the margin and clipped to the display, so a side where the area
// touches the display's edge is left out. The bar goes below the area, else above it, else inside
// it at the bottom; horizontally it stays on the display, and on a display narrower than the bar
// it starts at the display's left edge.
RecordingGeometry recording_geometry(const capture::Rect& display, const capture::Rect& area);

// What the frame window leaves out of its shape (relative to the window; `area` in global points).
// While the recording is prepared: the area less a margin-wide strip inside each side where the
// display leaves the frame no room outside, so that the frame shows on every side (along the
// display's edge for a full-screen recording). Once it runs: the area itself, so that nothing of
// the window lies over what is filmed; a side at the display's edge then has no frame.
capture::Rect prepared_cutout(const capture::Rect& frame, const capture::Rect& area);
capture::Rect running_cutout(const capture::Rect& frame, const capture::Rect& area);

// Prepares a recording of `area` (points relative to the display) on the display `display_id`
// whose frame is `display_frame` (global points): the state becomes prepared, the frame and the
// bar are shown and the status-bar menu follows. Called by the overlay's area selection in the
// recording mode. Any thread but the main one.
Result<void> prepare_recording(const shell::App& app, std::uint32_t display_id, const capture::Rect& display_frame,
                               const capture::Rect& area);

// For the orderly exit and the restart after an update, before the shell goes away: a running
// recording is stopped and its file finished and marked (waiting up to the stop's limit), a
// prepared one cancelled, and a start under way is called off and waited for. Blocks; call it
// from the thread that ends the program, the main thread included.
void finish_recording_for_exit(const shell::App& app);

// For the end of the program when the display has gone: nothing can be shown or closed any more,
// but a running recording's film is finished and marked as at an orderly exit, and a film that
// is being finished already is waited for (up to the stop's limit). Blocks; the main thread calls
// it from the X connection's failure.
void finish_recording_without_display(const shell::App& app);

// What the flow reaches outside the capture state and the services. The tests put one into the
// managed state; without it, and for members left unset, the program's own are used: the
// status-bar item, the file manager and the display under the mouse.
struct RecordingHooks {
  std::function<Result<void>(const shell::App&)> refresh_menu;
  std::function<void(const shell::App&, std::optional<std::chrono::duration<double>>)> show_time;
  std::function<void(const std::filesystem::path&)> reveal;
  struct Display {
    std::uint32_t id = 0;
    capture::Rect frame;
  };
  std::function<Result<Display>(const shell::App&)> display_under_cursor;
};

}  // namespace dornak::actions
