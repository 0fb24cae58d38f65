// Presenting a window on X11: the server's clock, and an activation request in the user's name.
#include "shell/x11_focus.h"

#include <X11/Xatom.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace dornak::shell {

// Brings a window to the front on X11 and moves other applications' windows out of the way and
// back. The time read here is meant for the user-time and activation calls. Ids from x11_window_id
// can serve as the list of own windows for x11_iconify_other_clients, whose result is what
// x11_restore_clients takes. Nothing is remembered between calls, so the caller has to keep that
// result. On a display that is not X11 the functions do nothing or return zero or an empty list.
std::uint32_t x11_server_time(GtkWidget* window) {
  // A widget that is not realised has no GdkWindow, and the check below would give up on it.
  gtk_widget_realize(window);
  GdkWindow* gdk_window = gtk_widget_get_window(window);
  if (gdk_window == nullptr || !GDK_IS_X11_WINDOW(gdk_window)) return GDK_CURRENT_TIME;
  return gdk_x11_get_server_time(gdk_window);
}

void x11_set_user_time(GtkWidget* window, std::uint32_t time) {
  GdkWindow* gdk_window = gtk_widget_get_window(window);
  // A user time of zero tells the window manager not to focus the window when it is mapped, so
  // GDK_CURRENT_TIME is not passed on.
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
  // The event names the window to activate but is sent to the root window, where the window
  // manager listens for the substructure masks.
  event.xclient.window = GDK_WINDOW_XID(gdk_window);
  event.xclient.message_type = gdk_x11_get_xatom_by_name_for_display(display, "_NET_ACTIVE_WINDOW");
  event.xclient.format = 32;
  event.xclient.data.l[0] = 2;  // source indication: a pager, that is the user
  event.xclient.data.l[1] = static_cast<long>(time);
  event.xclient.data.l[2] = 0;  // the currently active window: not known here
  XSendEvent(xdisplay, GDK_WINDOW_XID(gdk_screen_get_root_window(gdk_window_get_screen(gdk_window))), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &event);
  // XSendEvent only queues the event; without the flush it could sit in the buffer until something
  // else sends it.
  XFlush(xdisplay);
}

}  // namespace dornak::shell

namespace dornak::shell {
namespace {

// A window property of 32-bit items, or empty.
std::vector<unsigned long> long_property(Display* display, Window window, const char* name, Atom type) {
  std::vector<unsigned long> out;
  Atom actual = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long rest = 0;
  unsigned char* data = nullptr;
  const Atom property = XInternAtom(display, name, False);
  // Reads at most 4096 items and leaves the property in place. A property of another type succeeds
  // with a count of 0, so the result is empty just as for a missing one.
  if (XGetWindowProperty(display, window, property, 0, 4096, False, type, &actual, &format, &count, &rest, &data) ==
          Success &&
      data != nullptr && format == 32) {
    // Xlib hands 32-bit items over as C longs, 8 bytes each on 64-bit Linux, so reading them as
    // uint32_t would split them.
    auto* items = reinterpret_cast<unsigned long*>(data);
    out.assign(items, items + count);
  }
  if (data != nullptr) XFree(data);
  return out;
}

Display* default_xdisplay() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return nullptr;
  return GDK_DISPLAY_XDISPLAY(display);
}

}  // namespace

unsigned long x11_window_id(GtkWidget* window) {
  GdkWindow* gdk_window = gtk_widget_get_window(window);
  if (gdk_window == nullptr || !GDK_IS_X11_WINDOW(gdk_window)) return 0;
  return GDK_WINDOW_XID(gdk_window);
}

std::vector<unsigned long> x11_iconify_other_clients(const std::vector<unsigned long>& own) {
  std::vector<unsigned long> out;
  Display* display = default_xdisplay();
  if (display == nullptr) return out;
  GdkDisplay* gdk_display = gdk_display_get_default();
  gdk_x11_display_error_trap_push(gdk_display);  // a client may vanish meanwhile
  const Window root = DefaultRootWindow(display);
  const Atom normal = XInternAtom(display, "_NET_WM_WINDOW_TYPE_NORMAL", False);
  const Atom hidden = XInternAtom(display, "_NET_WM_STATE_HIDDEN", False);
  for (unsigned long client : long_property(display, root, "_NET_CLIENT_LIST", XA_WINDOW)) {
    bool mine = false;
    for (unsigned long id : own) mine = mine || id == client;
    if (mine) continue;
    const auto types = long_property(display, client, "_NET_WM_WINDOW_TYPE", XA_ATOM);
    // A window without a type counts as normal; of several types only the first, the preferred
    // one, decides.
    if (!types.empty() && types.front() != normal) continue;  // panels, docks, desktops stay
    bool already = false;
    for (unsigned long state : long_property(display, client, "_NET_WM_STATE", XA_ATOM))
      already = already || state == hidden;
    // Windows already minimised stay out of the result, so restoring does not open those that were
    // minimised before.
    if (already) continue;
    // Nonzero means that the request was sent, not that the window manager has acted on it.
    if (XIconifyWindow(display, client, DefaultScreen(display)) != 0) out.push_back(client);
  }
  XFlush(display);
  // Errors of requests made since the push are dropped even if they arrive later, so no round trip
  // is needed.
  gdk_x11_display_error_trap_pop_ignored(gdk_display);
  return out;
}

void x11_restore_clients(const std::vector<unsigned long>& clients) {
  Display* display = default_xdisplay();
  if (display == nullptr) return;
  GdkDisplay* gdk_display = gdk_display_get_default();
  gdk_x11_display_error_trap_push(gdk_display);
  // Mapping a minimised window asks for its normal state again; an id whose window is gone raises
  // an error that the trap swallows.
  for (unsigned long client : clients) XMapWindow(display, client);
  XFlush(display);
  gdk_x11_display_error_trap_pop_ignored(gdk_display);
}

}  // namespace dornak::shell
