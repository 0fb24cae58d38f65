// The status-bar item "main": its icon, tooltip, the running time of a recording as its title, and
// its menu of the user actions, which follows the hot keys, the recording state and the update
// found by the last check. The menu is replaced whole whenever one of them changes.
//
// `create` runs on the main thread (start-up). `refresh` and `show_recording_time` may be called
// from any thread: the change is made on the main thread, and a caller on another thread waits for
// it; once the loop has ended the wait fails with an error instead of hanging.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/log.h"
#include "core/result.h"
#include "settings/settings.h"
#include "shell/shell.h"

namespace dornak::tray {

inline constexpr std::string_view kLogTarget = logging::target<"tray">;
inline constexpr std::string_view kItemId = "main";
inline constexpr std::string_view kTooltip = "Dornak";

inline constexpr int kIconSize = 44;
// The viewfinder: four corner brackets and a dot, black on transparent (alpha 0 or 255).
const std::array<std::uint8_t, kIconSize * kIconSize * 4>& icon_pixels();
// The icon as panels get it. Panels on Linux do not tint the icon to their colours, so the black
// shape gets a light outline and reads on dark and light panels alike.
std::vector<std::uint8_t> panel_icon_pixels();

enum class Recording { None, Prepared, Running };

// The label of the updates item for the version found by the last check, or none.
std::string updates_title(const std::optional<std::string>& found_version);
// "● 1:05": whole minutes (unbounded), a colon, the remaining whole seconds with two digits.
std::string recording_title(std::chrono::duration<double> elapsed);

// The status-bar menu for these inputs (no state read).
std::vector<shell::MenuItem> menu_for(const settings::Hotkeys& hotkeys, Recording recording,
                                      const std::optional<std::string>& found_version);
// The status-bar menu from the current recording state and update state.
Result<std::vector<shell::MenuItem>> menu(const shell::App& app, const settings::Hotkeys& hotkeys);

// Builds the item with its icon, tooltip and menu. Main thread; an error is the shell's.
Result<void> create(const shell::App& app, const settings::Hotkeys& hotkeys);
// Rebuilds the menu and puts it on the item; success without effect when there is no item.
// Without hot keys, the ones of the stored settings. Any thread.
Result<void> refresh(const shell::App& app);
Result<void> refresh(const shell::App& app, const settings::Hotkeys& hotkeys);
// Sets the title to the recording time, or removes it with none. A failure is logged as a
// warning ("Laufzeit nicht angezeigt: …"). Any thread.
void show_recording_time(const shell::App& app, std::optional<std::chrono::duration<double>> elapsed);

}  // namespace dornak::tray
