// The built-in commands that Dornak's shell answers. The access rules (config/access.h) allow 97;
// these are the ones the pages use. An allowed one that is not here answers "Command {} not found".
#pragma once

#include <array>
#include <string_view>

namespace dornak::shell {

inline constexpr std::array<std::string_view, 27> kShellBuiltins{
    // answered by the router from the built-in configuration
    "plugin:app|name", "plugin:app|version", "plugin:app|identifier",
    // the GTK shell's
    "plugin:app|shell_version", "plugin:dialog|save", "plugin:dialog|open", "plugin:event|listen",
    "plugin:event|unlisten", "plugin:event|emit", "plugin:event|emit_to", "plugin:window|set_size",
    "plugin:window|start_dragging", "plugin:window|set_ignore_cursor_events", "plugin:window|scale_factor",
    "plugin:window|inner_size", "plugin:window|outer_size", "plugin:window|inner_position",
    "plugin:window|outer_position", "plugin:window|is_focused", "plugin:window|is_visible",
    "plugin:window|is_minimized", "plugin:window|is_maximized", "plugin:window|is_fullscreen",
    "plugin:window|is_decorated", "plugin:window|is_resizable", "plugin:window|is_always_on_top",
    "plugin:window|title"};

}  // namespace dornak::shell
