// Presenting a window on X11: the server's clock, and an activation request in the user's name.
#include "shell/x11_focus.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace dornak::shell {

std::uint32_t x11_server_time(GtkWidget* window) {
  gtk_widget_realize(window);
  GdkWindow* gdk_window = gtk_widget_get_window(window);
  if (gdk_window == nullptr || !GDK_IS_X11_WINDOW(gdk_window)) return GDK_CURRENT_TIME;
  return gdk_x11_get_server_time(gdk_window);
}

void x11_set_user_time(GtkWidget* window, std::uint32_t time) {
  GdkWindow* gdk_window = gtk_widget_get_window(window);
  if (gdk_window == nullptr || !GDK_IS_X11_WINDOW(gdk_window) || time == GDK_CURRENT_TIME) return;
  gdk_x11_window_set_user_time(gdk_window, time);
}

void x11_request_activation(GtkWidget* window, std::uint32_t time) {
  GdkWindow* gdk_window = gtk_widget_get_window(window);
  if (gdk_window == nullptr || !GDK_IS_X11_WINDOW(gdk_window)) return;
  GdkDisplay* display = gdk_window_get_display(gdk_window);
  Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.serial = 0;
  event.xclient.send_event = True;
  event.xclient.window = GDK_WINDOW_XID(gdk_window);
  event.xclient.message_type = gdk_x11_get_xatom_by_name_for_display(display, "_NET_ACTIVE_WINDOW");
  event.xclient.format = 32;
  event.xclient.data.l[0] = 2;  // source indication: a pager, that is the user
  event.xclient.data.l[1] = static_cast<long>(time);
  event.xclient.data.l[2] = 0;  // the currently active window: not known here
  XSendEvent(xdisplay, GDK_WINDOW_XID(gdk_screen_get_root_window(gdk_window_get_screen(gdk_window))), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XFlush(xdisplay);
}

}  // namespace dornak::shell
