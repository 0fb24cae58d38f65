// The capture actions: the one entry of every trigger (`run`), the background jobs with their
// failure reporting, the screen-access gate, delivery of a captured or opened image and the still
// capture flows. The selection overlay (overlay*.cpp) and the recording flow (recording*.cpp)
// have their entry points declared here too.
//
// Before any of it runs, `manage_state` registers the capture state and the services with the
// application's managed state; at exit `wait_for_jobs` lets running jobs end before the shell
// goes away.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "actions/action.h"
#include "actions/overlay_state.h"
#include "actions/services.h"
#include "actions/session.h"
#include "capture/types.h"
#include "config/window_labels.h"
#include "core/json.h"
#include "core/log.h"
#include "core/result.h"
#include "imaging/image.h"
#include "ocr/ocr.h"
#include "settings/settings.h"
#include "shell/shell.h"

namespace dornak::actions {

inline constexpr std::string_view kLogTarget = logging::target<"actions">;

// The title of every notification of a failed background job.
inline constexpr std::string_view kFailedTitle = "Aufnahme fehlgeschlagen";

// Registers an empty `Session` and `services` (each unless one is managed already). Once at
// start-up.
void manage_state(const shell::App& app, std::shared_ptr<Services> services);
// Registers an empty `Session` (unless one is managed already).
void manage_session(ManagedState& state);
// Registers `services` in place of the desktop's (tests), unless some are managed already.
void manage_services(ManagedState& state, std::shared_ptr<Services> services);

// The managed capture state, or an error text while there is none. The services: those managed,
// else the desktop's, built and registered at the first use.
Result<std::shared_ptr<Session>> session(const shell::App& app);
Result<std::shared_ptr<Services>> services(const shell::App& app);

// ---- Dispatch and background jobs ----

// A background job: success, or an error with its display text.
using Job = std::function<Result<void>()>;

// Performs one action with the operations of the managed table (dispatch.h); returns at once and
// never waits for the work it starts. Main thread.
void run(const shell::App& app, Action action);

// Runs `job` on a task thread of its own (core/tasks.h). A failure (or an exception) is logged at
// error level and shown as the notification "Aufnahme fehlgeschlagen" with the error's text;
// failing to start the thread is reported the same way. Returns at once.
void in_background(const shell::App& app, Job job);

// The screen-access test: the permission's own answer, else whether the capture source lists
// its content (any error counts as no access). Also behind the command "screen_access".
bool has_screen_access(const Services& services);

// `job`, run only while the screen may be read. When it may not, access is requested and the
// permission window shown instead; only a failure to show that window is an error.
Job with_screen_access(const shell::App& app, Job job);

// Waits (at most `limit`) until every job started by `in_background` has ended; true when they
// have.
bool wait_for_jobs(std::chrono::milliseconds limit = std::chrono::seconds(3));
// At exit, after the loop has ended and before the shell goes away: waits for the running jobs
// (once the loop has ended, their window requests fail at once and captures end within their time
// limit). Should one still run after `limit`, the process ends here without running destructors,
// which the job still uses.
void settle_jobs_at_exit(std::chrono::milliseconds limit = std::chrono::seconds(12));

// ---- Delivery and the still-capture flows ----

// Where a delivered image comes from. Only an Area may open in the thumbnail; an Imported image
// is never copied or saved automatically and always opens in the editor.
enum class CaptureSource : std::uint8_t { Fullscreen = 0, Area = 1, Window = 2, Imported = 3 };

// Whether the mouse pointer is drawn into a capture: full-screen captures draw it unless the
// setting says "exclude", window captures and repeated areas only when it says "include", and the
// frozen displays of the selection overlay never.
enum class CursorFlow : std::uint8_t { Fullscreen, Window, RepeatArea, Freeze };
bool draws_cursor(CursorFlow flow, settings::CursorCapture setting);

using config::kThumbnail;
inline constexpr std::string_view kShotReadyEvent = "shot-ready";

// The thumbnail's frame for a shot of `width` × `height` pixels: its size, and its top-left corner
// inside `anchor` (both in points).
geometry::Rect thumbnail_geometry(std::uint64_t width, std::uint64_t height, const capture::Rect& anchor);

// Copies, saves, stores as the current shot and shows the image as the settings say. `anchor` is
// the frame of the display an area came from (global points); `scale` the pixels per point.
Result<void> deliver(const shell::App& app, const imaging::Image& image, CaptureSource source,
                     const capture::Rect& anchor, double scale);

Result<void> capture_fullscreen(const shell::App& app);
Result<void> capture_active_window(const shell::App& app);
Result<void> repeat_area(const shell::App& app);
Result<void> load_clipboard(const shell::App& app);
// Image files larger than this are refused before they are read.
inline constexpr std::uint64_t kMaxOpenFileBytes = std::uint64_t{256} << 20;

// Reads, decodes and delivers an image file: regular files only, up to kMaxOpenFileBytes (a FIFO
// or a device named in its place fails at once). Any thread.
Result<void> open_file(const shell::App& app, const std::filesystem::path& path);
// The open dialog of `pick_and_open_file`, and the path its answer names: a path as it is, a
// file URL on this host as its path; any other URL is an error.
shell::FileDialogOptions open_image_request();
Result<std::filesystem::path> path_from_answer(const std::string& answer);
Result<void> pick_and_open_file(const shell::App& app);

// Where the mouse pointer is, in global points: the capture source's reading (on its own
// connection, so the main thread may ask too); none, with a warning, when it does not answer
// within a second.
std::optional<capture::Point> pointer_position(const shell::App& app);

// What recognition copied.
enum class Found : std::uint8_t { Text = 0, Code = 1, Nothing = 2 };
struct Recognized {
  Found found = Found::Nothing;
  std::string text;
  bool operator==(const Recognized&) const = default;
};
// {"found":"text"|"code"|"nothing","text":…}
json::Json to_json(const Recognized& recognized);

// Recognises text and codes in `image` and copies the codes' payloads, else the text.
Result<Recognized, ocr::OcrError> recognize_to_clipboard(const shell::App& app, const imaging::Image& image);

// ---- Selection overlay (overlay*.cpp) ----

// Freezes the displays and opens the overlay windows in `mode`; a second overlay while one is
// active is ignored. Background job.
Result<void> start_overlay(const shell::App& app, OverlayMode mode);

// ---- Recording flow (recording*.cpp) ----

// Starts, begins or stops a recording by the state it finds; returns at once. Main thread.
void toggle_recording(const shell::App& app, bool fullscreen);
// Background jobs of the recording flow.
Result<void> prepare_fullscreen_recording(const shell::App& app);
Result<void> begin_recording(const shell::App& app);
Result<void> stop_recording(const shell::App& app);
Result<void> cancel_recording(const shell::App& app);

}  // namespace dornak::actions
