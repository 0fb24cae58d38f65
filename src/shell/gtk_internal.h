// What the GTK shell's source files share: a window's native pieces.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include <fmt/format.h>

#include "shell/gtk_shell.h"
#include "shell/transport.h"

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
  // Its page's first load has finished: until then, the window's scripts take no input.
  bool page_loaded = false;
  // Created visible or shown before `page_loaded`: shown once its page has loaded (the watch on its
  // load, and the limit's timer), and given the focus then when it was asked for meanwhile.
  bool appear_pending = false;
  bool focus_on_appear = false;
  gulong load_watch = 0;
  guint appear_limit = 0;
  // A transparent window's page painted anew after it changed (gtk_transparency.cpp): the timer
  // that does it, the one that gives the view its size back, whether the next one resizes the
  // view and it did once already, and which background the page had last.
  guint repaint_timer = 0;
  guint repaint_restore = 0;
  bool repaint_resize = false;
  bool repaint_resized_once = false;
  bool repaint_alternate = false;
};

inline std::string no_window(std::string_view label) { return fmt::format(fmt::runtime(kNoWindowText), label); }

// A transparent window's page is painted anew once it has taken what it was sent, and when the
// window goes, no more (gtk_transparency.cpp).
void page_changes_soon(GtkShell::Window& window);
void forget_repaints(GtkShell::Window& window);

// The content box of a window that is not resizable: it asks for width × height, also as its
// natural size (gtk_fixed_size.cpp).
GtkWidget* new_fixed_size_box(int width, int height);

// A while after a window went or was hidden, the heap's free pages and cairo's idle upload
// memory go back to the system (gtk_memory.cpp); called again, it waits anew.
void give_memory_back_soon();

// Whether a web view shows the own page (transport::is_own_page).
inline bool is_own_page(const char* uri) { return uri != nullptr && transport::is_own_page(uri); }

}  // namespace dornak::shell

namespace dornak::shell {

class StatusNotifier;

// A status-bar item: the item on the session bus, and its icon (the about dialog shows it too).
struct GtkShell::StatusEntry {
  std::string id;
  std::unique_ptr<StatusNotifier> notifier;
  std::vector<std::uint8_t> icon_rgba;
  int icon_width = 0;
  int icon_height = 0;
  ~StatusEntry();
};

}  // namespace dornak::shell
