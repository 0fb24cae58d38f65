// What the GTK shell's source files share: a window's native pieces.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include <fmt/format.h>

#include "shell/gtk_shell.h"

namespace dornak::shell {

struct GtkShell::Window {
  ~Window();
  GtkShell* shell = nullptr;
  std::string label;
  WindowOptions options;
  GtkWidget* window = nullptr;
  GtkWidget* box = nullptr;       // the menu bar (when the window has one) above the web view
  GtkWidget* menu_bar = nullptr;  // nullptr: none
  WebKitWebView* view = nullptr;
  // Drawing held back since it was shown (`paint_after_page`): the limit's timer, the release once
  // the view has a fresh frame, and while GTK redraws it for nothing new, the source that ends that.
  bool paint_held = false;
  guint paint_limit = 0;
  guint paint_release = 0;
  guint redraw_for_nothing = 0;
  // Created visible: shown once its page has loaded (the watch on its load, and the limit's timer).
  bool appear_pending = false;
  gulong load_watch = 0;
  guint appear_limit = 0;
};

inline std::string no_window(std::string_view label) { return fmt::format(fmt::runtime(kNoWindowText), label); }

}  // namespace dornak::shell

typedef struct _AppIndicator AppIndicator;

namespace dornak::shell {

// A status-bar item: the indicator exported on the session bus, and where its icon file lies.
struct GtkShell::StatusEntry {
  std::string id;
  AppIndicator* indicator = nullptr;
  std::string icon_dir;  // a private folder of this process, removed with the item
  std::vector<std::uint8_t> icon_rgba;
  int icon_width = 0;
  int icon_height = 0;
  ~StatusEntry();
};

}  // namespace dornak::shell
