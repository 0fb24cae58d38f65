// How the shell's transparent windows paint, with and without a compositor, and the shapes of its
// windows.
//
// A transparent window has an alpha channel and is cleared to transparent before each paint: its
// page paints over what it showed before, so without the clear a part that became more
// transparent (a closed menu, a button gone, a pin made translucent) kept its old pixels. Where a
// compositor blends the window with what lies below, that is all. Without one the X server shows
// the window's pixels as they are, and a transparent pixel is black: the window is then cut to
// the part its page paints (its rounded card or pill), and what remains shows the page on black,
// as an opaque window would. A compositor that starts or stops while the program runs is followed.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cmath>

#include "shell/gtk_internal.h"

namespace dornak::shell {
namespace {

// Set on a window while it carries a shape of its own.
constexpr const char* kShapedKey = "dornak-shaped";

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

gboolean clear_before_paint(GtkWidget*, cairo_t* cr, gpointer) {
  cairo_save(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgba(cr, 0, 0, 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);
  return FALSE;  // the page draws next
}

}  // namespace

void GtkShell::make_transparent(Window& window) {
  GdkScreen* screen = gtk_widget_get_screen(window.window);
  if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window.window, visual);
  gtk_widget_set_app_paintable(window.window, TRUE);
  const GdkRGBA clear{0, 0, 0, 0};
  webkit_web_view_set_background_color(window.view, &clear);
  g_signal_connect(window.window, "draw", G_CALLBACK(clear_before_paint), nullptr);
}

void GtkShell::reshape(Window& window) {
  const WindowOptions& options = window.options;
  const bool rounded = options.transparent && options.painted && !compositing();
  if (!rounded && !options.cutout) return;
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
    const Cutout& c = *options.cutout;
    const cairo_rectangle_int_t hole{static_cast<int>(std::lround(c.x)), static_cast<int>(std::lround(c.y)),
                                     static_cast<int>(std::lround(c.width)), static_cast<int>(std::lround(c.height))};
    cairo_region_subtract_rectangle(shape, &hole);
  }
  gtk_widget_shape_combine_region(window.window, shape);
  cairo_region_destroy(shape);
  g_object_set_data(G_OBJECT(window.window), kShapedKey, GINT_TO_POINTER(1));
}

void GtkShell::unshape(Window& window) {
  if (window.options.cutout) {
    reshape(window);  // the cut-out stays
  } else {
    gtk_widget_shape_combine_region(window.window, nullptr);
    g_object_set_data(G_OBJECT(window.window), kShapedKey, nullptr);
  }
}

void GtkShell::resized(Window& window) {
  // A shape fits one size: a window sized anew (the thumbnail for each capture) is cut again.
  if (g_object_get_data(G_OBJECT(window.window), kShapedKey) == nullptr) return;
  reshape(window);
}

bool GtkShell::compositing() const { return gdk_screen_is_composited(gdk_screen_get_default()) == TRUE; }

void GtkShell::follow_compositor() {
  composited_handler_ = g_signal_connect(gdk_screen_get_default(), "composited-changed",
                   G_CALLBACK(+[](GdkScreen*, gpointer data) {
                     auto* shell = static_cast<GtkShell*>(data);
                     const bool composited = shell->compositing();
                     for (auto& [label, window] : shell->windows_) {
                       if (!window->options.transparent || !window->options.painted) continue;
                       if (composited) {
                         shell->unshape(*window);
                       } else {
                         shell->reshape(*window);
                       }
                       gtk_widget_queue_draw(window->window);
                     }
                   }),
                   this);
}

}  // namespace dornak::shell
