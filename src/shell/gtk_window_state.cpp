// The GTK side of what the built-in commands ask of the calling window: a move with the mouse,
// click-through, and its state for the read-only queries.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <fmt/format.h>

#include "shell/gtk_internal.h"

namespace dornak::shell {
namespace {

// Answers window queries and starts moves or click-through for one GTK window, found by its label.
// The three public methods check for the main thread first and look up the label second, returning
// an error before any GTK call if either fails. The two helpers read live GDK data and cope with a
// widget that has no GdkWindow yet: no state bit counts as set and no button as pressed. Sizes and
// positions are gathered in logical units and leave as device pixels.
bool has_state(GtkWidget* window, GdkWindowState state) {
  GdkWindow* gdk_window = gtk_widget_get_window(window);
  return gdk_window != nullptr && (gdk_window_get_state(gdk_window) & state) != 0;
}

// Which mouse button is down now, from the server's pointer state; 0 for none.
guint pressed_button(GtkWidget* window, int& root_x, int& root_y) {
  GdkWindow* gdk_window = gtk_widget_get_window(window);
  if (gdk_window == nullptr) return 0;
  GdkDisplay* display = gdk_window_get_display(gdk_window);
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  GdkModifierType mask{};
  gdk_device_get_position(pointer, nullptr, &root_x, &root_y);
  // The first query yields the root coordinates but no button bits, so a second one against the
  // root window fetches the mask.
  gdk_window_get_device_position(gdk_screen_get_root_window(gdk_window_get_screen(gdk_window)), pointer, nullptr,
                                 nullptr, &mask);
  constexpr std::pair<GdkModifierType, guint> kButtons[] = {{GDK_BUTTON1_MASK, 1},
                                                            {GDK_BUTTON2_MASK, 2},
                                                            {GDK_BUTTON3_MASK, 3},
                                                            {GDK_BUTTON4_MASK, 4},
                                                            {GDK_BUTTON5_MASK, 5}};
  // The lowest number wins when several buttons are down: with 1 and 3 held the result is 1.
  for (const auto& [bit, button] : kButtons) {
    if ((mask & bit) != 0) return button;
  }
  return 0;
}

}  // namespace

Result<void> GtkShell::start_dragging(std::string_view label) {
  if (!main_->is_current()) return fail(std::string(kNotMainThreadText));
  Window* window = find(label);
  if (window == nullptr) return fail(no_window(label));
  int root_x = 0;
  int root_y = 0;
  const guint button = pressed_button(window->window, root_x, root_y);
  // Zero also stands for a widget without a GdkWindow, so this return is what keeps the pointer
  // used below from being null.
  if (button == 0) return fail(std::string(kNoButtonText));
  GdkWindow* gdk_window = gtk_widget_get_window(window->window);
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(gdk_window)));
  const guint32 time = gtk_get_current_event_time();
  gdk_window_begin_move_drag_for_device(gdk_window, pointer, static_cast<gint>(button), root_x, root_y,
                                        time != 0 ? time : GDK_CURRENT_TIME);
  return {};
}

Result<void> GtkShell::set_click_through(std::string_view label, bool through) {
  if (!main_->is_current()) return fail(std::string(kNotMainThreadText));
  Window* window = find(label);
  if (window == nullptr) return fail(no_window(label));
  if (through) {
    // An empty input shape: the X server hands every click to the window below.
    cairo_region_t* nothing = cairo_region_create();
    // GTK keeps its own copy of the region, so the local one is released right after.
    gtk_widget_input_shape_combine_region(window->window, nothing);
    cairo_region_destroy(nothing);
  } else {
    // A null region removes the input shape, which is different from an empty one: the whole
    // window takes clicks again.
    gtk_widget_input_shape_combine_region(window->window, nullptr);
  }
  return {};
}

Result<WindowState> GtkShell::window_state(std::string_view label) const {
  if (!main_->is_current()) return fail(std::string(kNotMainThreadText));
  Window* window = find(label);
  if (window == nullptr) return fail(no_window(label));
  GtkWidget* widget = window->window;
  WindowState state;
  const int scale = gtk_widget_get_scale_factor(widget);
  state.scale_factor = scale;
  gtk_window_get_size(GTK_WINDOW(widget), &state.inner_width, &state.inner_height);
  // Stays all zero when there is no GdkWindow, which the width test below relies on.
  GdkRectangle frame{};
  if (GdkWindow* gdk_window = gtk_widget_get_window(widget)) {
    gdk_window_get_origin(gdk_window, &state.inner_x, &state.inner_y);
    gdk_window_get_frame_extents(gdk_window, &frame);
  }
  // Without frame extents the content rectangle stands in for the frame. This must happen before
  // the scaling below, or the outer values would be scaled twice.
  if (frame.width == 0) {
    frame = GdkRectangle{state.inner_x, state.inner_y, state.inner_width, state.inner_height};
  }
  // With scale 2, a content size of 800 by 600 is reported as 1600 by 1200, and an origin of 100
  // as 200.
  state.inner_width *= scale;
  state.inner_height *= scale;
  state.inner_x *= scale;
  state.inner_y *= scale;
  state.outer_width = frame.width * scale;
  state.outer_height = frame.height * scale;
  state.outer_x = frame.x * scale;
  state.outer_y = frame.y * scale;
  state.visible = gtk_widget_get_visible(widget) == TRUE;
  // Both parts are needed: the label names a window, the flag says whether focus is held at
  // present.
  state.focused = focused_window_active_ && focus_label_ == window->label;
  state.minimized = has_state(widget, GDK_WINDOW_STATE_ICONIFIED);
  state.maximized = has_state(widget, GDK_WINDOW_STATE_MAXIMIZED);
  state.fullscreen = has_state(widget, GDK_WINDOW_STATE_FULLSCREEN);
  state.decorated = gtk_window_get_decorated(GTK_WINDOW(widget)) == TRUE;
  state.resizable = gtk_window_get_resizable(GTK_WINDOW(widget)) == TRUE;
  // Taken from the stored options, not asked of GTK like the values around it.
  state.always_on_top = window->options.always_on_top;
  const char* title = gtk_window_get_title(GTK_WINDOW(widget));
  // GTK returns null for a window without a title, and a std::string must not be assigned from
  // null.
  state.title = title != nullptr ? title : "";
  return state;
}

std::string GtkShell::engine_version() const {
  return fmt::format("{}.{}.{}", webkit_get_major_version(), webkit_get_minor_version(), webkit_get_micro_version());
}

}  // namespace dornak::shell
