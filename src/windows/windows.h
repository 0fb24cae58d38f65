// The windows Dornak shows on its own behalf: the editor, the first-start welcome, the settings,
// the screen-recording permission window and the pinned images. Each is built with its fixed
// properties, reused while it exists and presented (regular policy, unminimised, shown, focused,
// the application brought to the front). The activation policy follows the visible regular
// windows. Also the ends of the selection overlay's and the recording's windows, which the
// capture actions build (actions/overlay.cpp, actions/recording.cpp), and lifting an overlay
// above the panels.
//
// Any thread: building a window and asking a window (exists, visible) run on the main thread
// and are waited for; setting a property (policy, unminimise, show, focus, always on top) is
// posted from other threads and not waited for; destroying is always queued, also on the main
// thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "capture/types.h"
#include "config/window_labels.h"
#include "core/log.h"
#include "core/result.h"
#include "shell/shell.h"

namespace dornak::windows {

inline constexpr std::string_view kLogTarget = logging::target<"windows">;

using config::kEditor;
using config::kOverlayPrefix;
using config::kPermission;
using config::kPinPrefix;
using config::kRecordingBar;
using config::kRecordingFrame;
using config::kSettings;
using config::kWelcome;

// Sent to the settings window that exists already, with the tab id as a JSON string.
inline constexpr std::string_view kSettingsTabEvent = "settings-tab";

// How long the application asks to come to the front before it insists, and how often it looks.
inline constexpr std::chrono::milliseconds kFrontPollInterval{25};
inline constexpr std::chrono::milliseconds kFrontGiveUp{300};

// The windows that decide the activation policy: editor, welcome, settings, permission.
bool is_regular(std::string_view label);

// How each window is built.
shell::WindowOptions editor_options();
shell::WindowOptions welcome_options();
shell::WindowOptions settings_options(const std::optional<std::string>& tab);
shell::WindowOptions permission_options();
std::string pin_label(std::uint32_t shot_id);

// Builds the editor when there is none, sets its always-on-top state to `always_on_top` (also
// for an editor that exists) and presents it. Returns its label.
Result<std::string> show_editor(const shell::App& app, bool always_on_top);
// Build when missing, then present; an existing window is presented as it is.
Result<void> show_welcome(const shell::App& app);
Result<void> show_permission(const shell::App& app);
// An open settings window is sent `tab` (kSettingsTabEvent) and presented without reloading; a
// new one is built on the tab through its page's query.
Result<void> show_settings(const shell::App& app, const std::optional<std::string>& tab);

// Regular policy, unminimise, show, focus, then the application to the front; each step only
// when the one before succeeded.
Result<void> present(const shell::App& app, std::string_view label);
// Starts a thread that asks for the application to come to the front and, when it is not the
// active one after kFrontGiveUp, asks again in the user's name. Returns at once.
void bring_app_to_front(const shell::App& app);
// Waits (at most `limit`) until every thread of `bring_app_to_front` has ended; true when they
// have. Before the shell goes away.
bool wait_for_bring_to_front(std::chrono::milliseconds limit = std::chrono::seconds(2));

// Regular policy while a regular window other than `closing` is visible, accessory otherwise.
Result<void> update_dock(const shell::App& app, std::optional<std::string_view> closing = std::nullopt);

// Queue the destruction of every "overlay-…" window, and of the recording frame and bar.
void close_overlays(const shell::App& app);
void close_recording(const shell::App& app);

// Builds the visible pin window of `shot_id` at `rect`; fails when it exists already. Neither
// presented nor brought to the front.
Result<void> open_pin(const shell::App& app, std::uint32_t shot_id, const capture::Rect& rect);

// Posts the lift of the overlay window `label` above the panels, docks and every workspace;
// fails only when the task cannot be posted. A window gone meanwhile is left alone.
Result<void> raise_above_menu_bar(const shell::App& app, std::string_view label);

}  // namespace dornak::windows
