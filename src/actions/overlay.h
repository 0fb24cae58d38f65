// The selection overlay, native side: freezing every display, one overlay window per display, the
// three commands its page calls ("overlay_info", "overlay_ready", "overlay_finish"), the watchdog
// and what happens with the answer in each mode.
//
// Overlay windows are kept loaded and hidden between captures: a capture arms them anew (the
// event kOverlayArmEvent makes the page start over), and closing them hides them and disarms
// the page. A window whose display has moved or changed size is built anew.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "actions/actions.h"
#include "actions/overlay_state.h"
#include "capture/types.h"
#include "commands/dispatcher.h"
#include "core/json.h"
#include "core/result.h"
#include "imaging/image.h"
#include "shell/shell.h"

namespace dornak::actions {

// Sent to every page with {"label": overlay label, "shotId": id or null}: the overlay window of
// that label starts over for the frozen image `shotId` (null: the capture is over).
inline constexpr std::string_view kOverlayArmEvent = "overlay-arm";

inline constexpr std::chrono::seconds kStuckAfter{5};
inline constexpr std::chrono::milliseconds kWatchdogDelay{5500};
inline constexpr std::chrono::milliseconds kWindowCaptureDelay{60};
// Longest recognised text shown in a notification, in characters.
inline constexpr std::size_t kNotifiedTextLength = 120;

inline constexpr std::string_view kStuckReplacedText = "Hängengebliebene Auswahl wird verworfen";
inline constexpr std::string_view kStuckWatchdogText = "Auswahl wurde nicht sichtbar und wird verworfen";
inline constexpr std::string_view kNotShownTitle = "Auswahl nicht angezeigt";
inline constexpr std::string_view kNotShownBody =
    "Die Aufnahme konnte nicht gestartet werden. Bitte noch einmal versuchen.";
inline constexpr std::string_view kFrozenImageMissingText = "Eingefrorenes Bild fehlt";
inline constexpr std::string_view kCodeCopiedTitle = "QR-Code kopiert";
inline constexpr std::string_view kTextCopiedTitle = "Text kopiert";
inline constexpr std::string_view kNoTextTitle = "Kein Text erkannt";
inline constexpr std::string_view kNoTextBody = "Im gewählten Bereich wurde kein Text gefunden.";

// "overlay-" and the display id in decimal.
std::string overlay_label(std::uint32_t display_id);
// The payload of "overlay-arm": {"label":…,"shotId":…|null}; null once the capture is over.
json::Json arm_payload(std::string_view label, std::optional<std::uint32_t> shot_id);

std::string_view mode_name(OverlayMode mode);
// {"displayId":…,"shotId":…,"frame":{…},"scale":…}
json::Json to_json(const OverlayDisplay& display);

// What one overlay window asks for: the mode, its display and the windows overlapping it, in
// display-local points, topmost first, and where the pointer was on that display when it was
// frozen (none when on another), so that the page's first frame already has the guides and the
// loupe at the pointer.
struct OverlayInfo {
  OverlayMode mode = OverlayMode::Area;
  OverlayDisplay display;
  std::vector<capture::WindowInfo> windows;
  std::optional<capture::Point> pointer;
};
json::Json to_json(const OverlayInfo& info);

// The page's answer.
struct Selection {
  enum class Kind : std::uint8_t { Area = 0, Window = 1, Cancel = 2 };
  Kind kind = Kind::Cancel;
  capture::Rect rect;    // Area: points relative to the display's top-left corner
  std::uint32_t id = 0;  // Window: the window id
  bool operator==(const Selection&) const = default;
};
// Tagged by "kind": {"kind":"area","rect":…}, {"kind":"window","id":…}, {"kind":"cancel"}.
json::Read<Selection> read_selection(const json::Node& node);

// Freezes the displays, notes where the pointer is and opens one overlay window per display.
// Background thread. (Declared with its action's arguments in actions.h: start_overlay.) What the
// overlay reaches outside itself through (its clock, its threads, the work of each mode) is the
// table of operations (dispatch.h).

std::optional<OverlayInfo> overlay_info(const shell::App& app, std::string_view label);
// Shows the calling window and focuses it when the pointer was on its display. Main thread.
Result<void> overlay_ready(const shell::App& app, std::string_view label);
// Ends the overlay with the page's answer and handles the answer in the background. Main thread.
void finish_overlay(const shell::App& app, std::string_view label, const Selection& selection);
// Closes every overlay window and removes the frozen images of `overlay`.
void abort_overlay(const shell::App& app, const std::optional<Overlay>& overlay);
// More than 5 s since `started` and no overlay window visible.
bool is_stuck(const shell::App& app, std::chrono::steady_clock::time_point started);
// Whether an overlay is registered and not stuck: it has the screen and the keyboard.
bool overlay_open(const shell::App& app);
// The watchdog: once, 5.5 s after it starts, ends an overlay that never became visible.
void watch_overlay(const shell::App& app);

Result<void> select_area(const shell::App& app, OverlayMode mode, const OverlayDisplay& display,
                         const capture::Rect& rect);
Result<void> select_window(const shell::App& app, std::uint32_t window_id);

// The pixels of the frozen image `shot_id` for the page of the overlay window `label`: only that
// window's own image of the overlay in progress (kFrozenImageMissingText otherwise).
Result<shell::SharedPixels> frozen_pixels(const shell::App& app, std::string_view label, std::uint32_t shot_id);

// Loads one hidden overlay window per display, so that the first
// capture finds them ready; waits up to 10 s for the capture services to be managed. Returns at once.
void warm_overlays(const shell::App& app);

// Defines "overlay_info", "overlay_ready" and "overlay_finish".
Result<void> define_overlay_commands(commands::Dispatcher& dispatcher);

}  // namespace dornak::actions
