// The built-in commands that Dornak's shell answers, and the one place that reads their
// arguments. The access rules (config/access.h) allow 97; these are the ones the pages use. An
// allowed one that is not here answers "Command {} not found".
//
// The built-ins are defined above the shell's seam, on the operations of `Shell`, so that every
// shell (the GTK one and the fake) reads a page's arguments the same way. The window that a
// command acts on is always the calling one: no argument of the page can name another.
#pragma once

#include <array>
#include <string_view>

#include "shell/shell.h"

namespace dornak::shell {

inline constexpr std::array<std::string_view, 27> kShellBuiltins{
    // answered by the router from the built-in configuration
    "plugin:app|name", "plugin:app|version", "plugin:app|identifier",
    // defined by `define_builtins`
    "plugin:app|shell_version", "plugin:dialog|save", "plugin:dialog|open", "plugin:event|listen",
    "plugin:event|unlisten", "plugin:event|emit", "plugin:event|emit_to", "plugin:window|set_size",
    "plugin:window|start_dragging", "plugin:window|set_ignore_cursor_events", "plugin:window|scale_factor",
    "plugin:window|inner_size", "plugin:window|outer_size", "plugin:window|inner_position",
    "plugin:window|outer_position", "plugin:window|is_focused", "plugin:window|is_visible",
    "plugin:window|is_minimized", "plugin:window|is_maximized", "plugin:window|is_fullscreen",
    "plugin:window|is_decorated", "plugin:window|is_resizable", "plugin:window|is_always_on_top",
    "plugin:window|title"};

// Refusals of the built-ins' arguments.
inline constexpr std::string_view kBadSizeText = "Ungültige Fenstergröße {} × {}";
inline constexpr std::string_view kBadEventText = "Ungültiger Ereignisname `{}`";
inline constexpr std::string_view kBadIgnoreText =
    "invalid args `ignore` for command `set_ignore_cursor_events`: expected a boolean";

// Defines every built-in of the list after the router's own three on `shell`, which must outlive
// them. Called once by each shell as it is built.
void define_builtins(Shell& shell);

}  // namespace dornak::shell
