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
