// The X11 requests behind presenting a window that GTK has no call for: the server's clock as
// the time of the request, and activation as the user's own request. Main thread only.
#pragma once

#include <cstdint>

typedef struct _GtkWidget GtkWidget;

namespace dornak::shell {

// The X server's current time as seen by `window` (realised on the way), or 0 (GDK's "now")
// when the window is not on X11. Window managers refuse the focus to a request older than the
// user's last input, and the server's time is never older.
std::uint32_t x11_server_time(GtkWidget* window);

// Marks `time` as the user's last input in `window`: mapped now, it may take the focus.
void x11_set_user_time(GtkWidget* window, std::uint32_t time);

// Asks the window manager to activate `window` as a pager would on the user's behalf; window
// managers honour that over their focus-stealing prevention. Nothing when not on X11.
void x11_request_activation(GtkWidget* window, std::uint32_t time);

}  // namespace dornak::shell

#include <vector>

namespace dornak::shell {

// Minimises the normal windows of every other application on the display (the managed clients
// that are not in `own`, a list of X window ids) and returns which ones it minimised.
std::vector<unsigned long> x11_iconify_other_clients(const std::vector<unsigned long>& own);
// Brings back windows that `x11_iconify_other_clients` minimised; gone ones are skipped.
void x11_restore_clients(const std::vector<unsigned long>& clients);
// The X window id of a realised GTK window, or 0.
unsigned long x11_window_id(GtkWidget* window);

}  // namespace dornak::shell
