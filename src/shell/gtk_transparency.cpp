// How the shell's transparent windows paint, and the shapes of its windows.
//
// A transparent window has an alpha channel. Where its page changes, the web engine (in its mode
// without compositing, which it falls back to without GPU buffers) paints the changed part over
// what the part showed before instead of in its place: a part that became more transparent keeps
// a trace of its old pixels (a closed menu, the bar's "Start" behind its timer, a pin made
// translucent that still looks opaque). What makes the engine paint the whole page in place is a
// new size of the view (fresh buffers) or, where the page leaves its background uncovered, a new
// background colour. After a click, a key or an event the view is made one pixel narrower for a
// moment, once soon and once more later, when the page has shown what follows; after a change of
// a part alone (the timer's digits) the page gets a nearly transparent background colour or the
// fully transparent one, in turn.
//
// A window whose page paints only a card or a pill is cut to it. Without a compositor the X
// server shows the window's pixels as they are, a transparent pixel black; and with one, window
// managers that keep an opaque frame behind their windows (openbox) show that frame there. Cut,
// what lies below shows beside the card either way, and what remains shows the page (on black
// without a compositor, as an opaque window would).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cmath>

#include "shell/gtk_internal.h"

namespace dornak::shell {
namespace {

// The rows of a rounded rectangle `inset` pixels inside a width × height window, corners of
// `radius`; a pixel belongs to it when its centre does.
cairo_region_t* rounded_region(int width, int height, const PaintedShape& painted) {
  cairo_region_t* region = cairo_region_create();
  const double inset = std::max(0.0, painted.inset);
  const double left = inset;
  const double right = width - inset;
  const double top = inset;
  const double bottom = height - inset;
  const double radius = std::clamp(painted.radius, 0.0, std::min(right - left, bottom - top) / 2);
  for (int y = static_cast<int>(std::floor(top)); y < static_cast<int>(std::ceil(bottom)); ++y) {
    const double cy = y + 0.5;
    if (cy < top || cy > bottom) continue;
    // How far the row's centre lies inside a corner's circle band, from the nearer edge.
    const double into = std::min(cy - top, bottom - cy);
    double indent = 0;
    if (into < radius) {
      const double dy = radius - into;
      indent = radius - std::sqrt(std::max(0.0, radius * radius - dy * dy));
    }
    const int x0 = static_cast<int>(std::lround(left + indent));
    const int x1 = static_cast<int>(std::lround(right - indent));
    if (x1 <= x0) continue;
    const cairo_rectangle_int_t row{x0, y, x1 - x0, 1};
    cairo_region_union_rectangle(region, &row);
  }
  return region;
}

// The shell's window of a transparent web view's own GDK window.
constexpr const char* kTransparentKey = "dornak-transparent";
// How long after a change the whole page is painted anew: changes close together share it. After
// a click, a key or an event, the page may take longer to show what follows: painted again later.
constexpr guint kRepaintDelayMs = 120;
constexpr guint kRepaintAgainMs = 500;
// How long the view stays a pixel narrower.
constexpr guint kNarrowMs = 40;

bool covers(GdkWindow* view_window, const cairo_region_t* region) {
  const cairo_rectangle_int_t whole{0, 0, gdk_window_get_width(view_window), gdk_window_get_height(view_window)};
  return cairo_region_contains_rectangle(region, &whole) == CAIRO_REGION_OVERLAP_IN;
}

// The window itself paints nothing of its own: what its view does not cover stays transparent.
gboolean clear_before_paint(GtkWidget*, cairo_t* cr, gpointer) {
  cairo_save(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgba(cr, 0, 0, 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);
  return FALSE;
}

}  // namespace

// The GLib callbacks, as friends of the shell.
struct TransparencyCallbacks {
  // A part of the page changed (the timer's digits, the recording dot). The whole page painted
  // anew says nothing: that is what a repaint brings, and the changes that redraw the whole page
  // follow a click, a key or an event, which bring their repaints themselves.
  static void view_invalidated(GdkWindow* view_window, cairo_region_t* region) {
    auto* window = static_cast<GtkShell::Window*>(g_object_get_data(G_OBJECT(view_window), kTransparentKey));
    if (window == nullptr || covers(view_window, region)) return;
    schedule(*window, false);
  }

  // The whole page painted anew soon, unless that is due: with `resize` by a new size of the view,
  // once soon and once more later; else by a new background.
  static void schedule(GtkShell::Window& window, bool resize) {
    window.repaint_resize = window.repaint_resize || resize;
    if (window.repaint_timer != 0) return;
    window.repaint_timer = g_timeout_add(kRepaintDelayMs, repaint, &window);
  }

  static gboolean repaint(gpointer data) {
    auto* window = static_cast<GtkShell::Window*>(data);
    window->repaint_timer = 0;
    if (!window->repaint_resize) {
      window->repaint_alternate = !window->repaint_alternate;
      const GdkRGBA background{0, 0, 0, window->repaint_alternate ? 1.0 / 255 : 0.0};
      webkit_web_view_set_background_color(window->view, &background);
      return G_SOURCE_REMOVE;
    }
    if (window->repaint_restore == 0) {
      gtk_widget_set_margin_end(GTK_WIDGET(window->view), 1);
      window->repaint_restore = g_timeout_add(
          kNarrowMs,
          +[](gpointer view_data) -> gboolean {
            auto* w = static_cast<GtkShell::Window*>(view_data);
            w->repaint_restore = 0;
            gtk_widget_set_margin_end(GTK_WIDGET(w->view), 0);
            return G_SOURCE_REMOVE;
          },
          window);
    }
    // The second time, later, for what the page shows only once it has loaded or laid it out.
    window->repaint_resize = !window->repaint_resized_once;
    window->repaint_resized_once = !window->repaint_resized_once;
    if (window->repaint_resize) window->repaint_timer = g_timeout_add(kRepaintAgainMs, repaint, window);
    return G_SOURCE_REMOVE;
  }

  static void view_realized(GtkWidget* view, gpointer data) {
    GdkWindow* view_window = gtk_widget_get_window(view);
    if (view_window == nullptr) return;
    g_object_set_data(G_OBJECT(view_window), kTransparentKey, data);
    gdk_window_set_invalidate_handler(view_window, view_invalidated);
  }

  // Shown again, the view shows what it had when it was hidden until the page draws anew.
  static void view_mapped(GtkWidget*, gpointer data) { schedule(*static_cast<GtkShell::Window*>(data), true); }

  static void view_event_after(GtkWidget*, GdkEvent* event, gpointer data) {
    if (event->type == GDK_BUTTON_RELEASE || event->type == GDK_KEY_RELEASE) {
      schedule(*static_cast<GtkShell::Window*>(data), true);
    }
  }
};

void forget_repaints(GtkShell::Window& window) {
  if (window.view == nullptr) return;
  if (GdkWindow* view_window = gtk_widget_get_window(GTK_WIDGET(window.view))) {
    if (g_object_get_data(G_OBJECT(view_window), kTransparentKey) == &window) {
      g_object_set_data(G_OBJECT(view_window), kTransparentKey, nullptr);
      gdk_window_set_invalidate_handler(view_window, nullptr);
    }
  }
}

void GtkShell::make_transparent(Window& window) {
  GdkScreen* screen = gtk_widget_get_screen(window.window);
  if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window.window, visual);
  gtk_widget_set_app_paintable(window.window, TRUE);
  // Nor does the view's own GDK window get the theme's background, which showed (dark grey, square)
  // where the page had not drawn yet or draws nothing, also under a compositor.
  gtk_widget_set_app_paintable(GTK_WIDGET(window.view), TRUE);
  const GdkRGBA clear{0, 0, 0, 0};
  webkit_web_view_set_background_color(window.view, &clear);
  g_signal_connect(window.window, "draw", G_CALLBACK(clear_before_paint), nullptr);
  g_signal_connect_after(window.view, "realize", G_CALLBACK(TransparencyCallbacks::view_realized), &window);
  g_signal_connect_after(window.view, "map", G_CALLBACK(TransparencyCallbacks::view_mapped), &window);
  g_signal_connect(window.view, "event-after", G_CALLBACK(TransparencyCallbacks::view_event_after), &window);
}

void page_changes_soon(GtkShell::Window& window) {
  if (window.options.transparent) TransparencyCallbacks::schedule(window, true);
}

void GtkShell::reshape(Window& window) {
  const WindowOptions& options = window.options;
  const bool rounded = options.transparent && options.painted;
  if (!rounded && !options.cutout) {
    // The whole window again (a cut-out taken away).
    gtk_widget_shape_combine_region(window.window, nullptr);
    return;
  }
  gtk_widget_realize(window.window);
  int width = 0;
  int height = 0;
  gtk_window_get_size(GTK_WINDOW(window.window), &width, &height);
  if (width <= 0 || height <= 0) {
    width = static_cast<int>(std::lround(options.size.width));
    height = static_cast<int>(std::lround(options.size.height));
  }
  cairo_region_t* shape = nullptr;
  if (rounded) {
    shape = rounded_region(width, height, *options.painted);
  } else {
    const cairo_rectangle_int_t whole{0, 0, width, height};
    shape = cairo_region_create_rectangle(&whole);
  }
  if (options.cutout) {
    // The cut-out is no part of the window: what lies below shows there, also without a compositor.
    const geometry::Rect& c = *options.cutout;
    const cairo_rectangle_int_t hole{static_cast<int>(std::lround(c.x)), static_cast<int>(std::lround(c.y)),
                                     static_cast<int>(std::lround(c.width)), static_cast<int>(std::lround(c.height))};
    cairo_region_subtract_rectangle(shape, &hole);
  }
  gtk_widget_shape_combine_region(window.window, shape);
  cairo_region_destroy(shape);
}

// A shape fits one size: a window sized anew (the thumbnail for each capture) is cut again.
void GtkShell::resized(Window& window) { reshape(window); }

}  // namespace dornak::shell
