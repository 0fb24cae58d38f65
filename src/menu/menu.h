// The application menu bar (shown in the editor window) and the router of every menu click.
//
// Own items carry an action id, which starts that action, or "menu:" and an editor command, which
// is sent as the event "menu" to the focused window. The standard items (about, quit, cut, copy,
// paste, ...) are performed by the shell and never reach `handle`. Accelerators are shown only:
// the page handles the keys, so nothing fires twice.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "actions/action.h"
#include "core/log.h"
#include "core/result.h"
#include "shell/shell.h"

namespace dornak::menu {

inline constexpr std::string_view kLogTarget = logging::target<"menu">;
inline constexpr std::string_view kMenuEvent = "menu";
inline constexpr std::string_view kCommandPrefix = "menu:";
// The window whose menu bar it is.
inline constexpr std::string_view kMenuBarWindow = "editor";

// An own item; `accelerator` is shown next to it when it can be read, and never fails the item.
shell::MenuItem item(std::string id, std::string label, std::optional<std::string> accelerator = std::nullopt);
// An editor command's item: id "menu:" + command.
shell::MenuItem command_item(std::string_view command, std::string label,
                             std::optional<std::string> accelerator = std::nullopt);

// What a menu shows for an accelerator string; none when it cannot be read.
std::optional<shell::Shortcut> shortcut_of(std::string_view accelerator);

// The five submenus of the menu bar.
std::vector<shell::Submenu> bar();

// Puts the menu bar on the shell and routes every menu click of the shell (menu bar and
// status-bar menu alike) to `handle`. Main thread, once while the application is assembled.
Result<void> build(const shell::App& app);

// Where a click on an own item goes: an editor command for the focused window, an action, or
// nowhere (an unknown id).
struct Route {
  enum class Kind { Command, Action, Ignored };
  Kind kind = Kind::Ignored;
  std::string command;  // Command: without "menu:"
  actions::Action action{};
  bool operator==(const Route&) const = default;
};
Route route(std::string_view id);

// One click on an own item. Main thread.
void handle(const shell::App& app, std::string_view id);

}  // namespace dornak::menu
