// What the X windows of other processes that the desktop tests look at share: atoms by name, and
// their event loop, which ends when the test closes the window's standard input.
#pragma once

#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace dornak::testing {

inline xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), nullptr);
  const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
  std::free(r);
  return a;
}

// Hands every event to `on_event` until standard input closes, then disconnects. The window's
// exit status: 0, 4 when the X connection broke, 5 when waiting failed.
template <class OnEvent>
int run_until_stdin_closes(xcb_connection_t* c, OnEvent&& on_event) {
  pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {0, POLLIN, 0}};
  for (;;) {
    while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
      on_event(*e);
      std::free(e);
    }
    if (xcb_connection_has_error(c)) return 4;
    if (poll(fds, 2, 1000) < 0) return 5;
    if (fds[1].revents & (POLLIN | POLLHUP)) {
      char buf[64];
      if (read(0, buf, sizeof buf) <= 0) break;
    }
  }
  xcb_disconnect(c);
  return 0;
}

}  // namespace dornak::testing
