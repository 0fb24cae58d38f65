// The screen-access test over XCB.
#include "permission/platform/x11_access.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <future>
#include <memory>

#include "core/log.h"
#include "core/tasks.h"

namespace dornak::permission::platform {

constexpr std::string_view kLogTarget = logging::target<"permission::platform">;

namespace {

bool probe(const std::optional<std::string>& display) {
  const char* name = display ? display->c_str() : nullptr;
  int screen_number = 0;
  xcb_connection_t* c = xcb_connect(name, &screen_number);
  bool granted = false;
  if (!xcb_connection_has_error(c)) {
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
    if (it.rem) {
      // A failing probe is not logged: it only makes the answer "denied".
      xcb_get_image_reply_t* pixel =
          xcb_get_image_reply(c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, it.data->root, 0, 0, 1, 1, ~0u), nullptr);
      granted = pixel != nullptr;
      std::free(pixel);
    }
  }
  xcb_disconnect(c);
  return granted;
}

}  // namespace

bool has_screen_access(const std::optional<std::string>& display, std::chrono::milliseconds limit) {
  // XCB blocks without end on a server that accepts the connection but does not answer, so the
  // probe runs on a task of its own and is waited for at most `limit`; a late answer is dropped.
  auto answer = std::make_shared<std::promise<bool>>();
  std::future<bool> granted = answer->get_future();
  auto started = spawn_task(kLogTarget, [answer, display] { answer->set_value(probe(display)); });
  if (!started) {
    logging::warn(kLogTarget, "Bildschirmzugriff nicht geprüft: {}", started.error());
    return false;
  }
  return granted.wait_for(limit) == std::future_status::ready && granted.get();
}

bool X11Permissions::has_screen_access() { return platform::has_screen_access(display_, limit_); }

void X11Permissions::reset_grants(std::string_view identifier) {
  logging::debug(kLogTarget, "Keine gespeicherten Freigaben für {} unter X11", identifier);
}

}  // namespace dornak::permission::platform
