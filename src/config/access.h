// Which of the shell's built-in commands ("plugin:NAME|COMMAND") a window may call: one grant for
// the eight window label patterns of Dornak's windows, from its own pages only.
#pragma once

#include <array>
#include <string_view>

namespace dornak::config {

// Answers from two fixed tables whether a window with a given label may use a given built-in
// command. builtin_allowed strips the prefix from the command, tests the label against the
// patterns through label_matches, then looks up what is left in the command table. Whatever the
// tables do not cover is refused. Nothing here keeps state, and the command table is checked while
// compiling.
inline constexpr std::string_view kNotAllowedText = "Command {} not allowed by ACL";

// "*" matches any run of characters.
inline constexpr std::array<std::string_view, 8> kWindowPatterns{"editor",      "overlay-*", "permission", "pin-*",
                                                                 "recording-*", "settings",  "thumbnail",  "welcome"};

// The allowed built-in commands, without the "plugin:" prefix.
inline constexpr std::array<std::string_view, 97> kAllowedBuiltins{
    // app
    "app|bundle_type", "app|identifier", "app|name", "app|register_listener", "app|remove_listener",
    "app|supports_multiple_windows", "app|shell_version", "app|version",
    // dialog
    "dialog|open", "dialog|save",
    // event
    "event|emit", "event|emit_to", "event|listen", "event|unlisten",
    // image
    "image|from_bytes", "image|from_path", "image|new", "image|rgba", "image|size",
    // menu
    "menu|append", "menu|create_default", "menu|get", "menu|insert", "menu|is_checked", "menu|is_enabled", "menu|items",
    "menu|new", "menu|popup", "menu|prepend", "menu|remove", "menu|remove_at", "menu|set_accelerator",
    "menu|set_as_app_menu", "menu|set_as_help_menu_for_nsapp", "menu|set_as_window_menu",
    "menu|set_as_windows_menu_for_nsapp", "menu|set_checked", "menu|set_enabled", "menu|set_icon", "menu|set_text",
    "menu|text",
    // path
    "path|basename", "path|dirname", "path|extname", "path|is_absolute", "path|join", "path|normalize", "path|resolve",
    "path|resolve_directory",
    // resources
    "resources|close",
    // tray
    "tray|get_by_id", "tray|new", "tray|remove_by_id", "tray|set_icon", "tray|set_icon_as_template",
    "tray|set_icon_with_as_template", "tray|set_menu", "tray|set_show_menu_on_left_click", "tray|set_temp_dir_path",
    "tray|set_title", "tray|set_tooltip", "tray|set_visible",
    // webview
    "webview|get_all_webviews", "webview|internal_toggle_devtools", "webview|webview_position", "webview|webview_size",
    // window: the read-only queries, and dragging, resizing and click-through of the calling window
    "window|get_all_windows", "window|scale_factor", "window|inner_position", "window|outer_position",
    "window|inner_size", "window|outer_size", "window|is_fullscreen", "window|is_minimized", "window|is_maximized",
    "window|is_focused", "window|is_decorated", "window|is_resizable", "window|is_maximizable", "window|is_minimizable",
    "window|is_closable", "window|is_visible", "window|is_enabled", "window|title", "window|current_monitor",
    "window|primary_monitor", "window|monitor_from_point", "window|available_monitors", "window|cursor_position",
    "window|theme", "window|is_always_on_top", "window|activity_name", "window|scene_identifier",
    "window|internal_toggle_maximize", "window|set_ignore_cursor_events", "window|set_size", "window|start_dragging"};

// An array with fewer initialisers than its size still compiles and fills the rest with empty
// views, while one with too many does not compile. Looking for an empty entry therefore catches a
// size left too large: 96 names in 97 places would leave the last one empty.
constexpr bool all_named() {
  for (auto name : kAllowedBuiltins) {
    if (name.empty()) return false;
  }
  return true;
}
static_assert(all_named(), "the allow-list has exactly 97 entries");

// Only the first star is a wildcard; a later one would be compared literally as part of the
// suffix. The star may stand for nothing, so "overlay-*" takes "overlay-" as well as "overlay-1".
constexpr bool label_matches(std::string_view pattern, std::string_view label) {
  const auto star = pattern.find('*');
  if (star == std::string_view::npos) return pattern == label;
  const std::string_view prefix = pattern.substr(0, star);
  const std::string_view suffix = pattern.substr(star + 1);
  // The length test comes first because the two parts must not overlap ("ab*ba" does not take
  // "aba", 3 characters against 4) and because the subtraction below would wrap for a label
  // shorter than the suffix.
  return label.size() >= prefix.size() + suffix.size() && label.substr(0, prefix.size()) == prefix &&
         label.substr(label.size() - suffix.size()) == suffix;
}

// Whether the window `label` may call the built-in command `name` ("plugin:…|…").
constexpr bool builtin_allowed(std::string_view label, std::string_view name) {
  constexpr std::string_view kPrefix = "plugin:";
  // substr clamps its length, so a name shorter than the prefix simply compares unequal, and past
  // this line the next substr starts within the name.
  if (name.substr(0, kPrefix.size()) != kPrefix) return false;
  const std::string_view command = name.substr(kPrefix.size());
  bool window_ok = false;
  for (auto pattern : kWindowPatterns) window_ok = window_ok || label_matches(pattern, label);
  if (!window_ok) return false;
  for (auto allowed : kAllowedBuiltins) {
    // The match is whole and case-sensitive: "plugin:app|name" is looked up as "app|name". A bare
    // "plugin:" leaves an empty command, which equals no entry because all_named holds.
    if (allowed == command) return true;
  }
  return false;
}

}  // namespace dornak::config
