// Permissions on Linux with X11. The X server grants no per-application screen access: a client
// that can connect to the display can read it. So access counts as granted exactly when reading
// the screen works, which is tested by reading one pixel of the root window on a connection of
// our own. There is nothing to ask and no remembered grant to reset; no system tool is run.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "permission/permission.h"

namespace dornak::permission::platform {

// How long the screen-access test waits for the X server.
inline constexpr std::chrono::milliseconds kScreenAccessLimit{10000};

class X11Permissions : public Permissions {
 public:
  // `display` names the X display to test; none means $DISPLAY. A test that has no answer within
  // `limit` counts as denied.
  explicit X11Permissions(std::optional<std::string> display = std::nullopt,
                          std::chrono::milliseconds limit = kScreenAccessLimit)
      : display_(std::move(display)), limit_(limit) {}

  bool has_screen_access() override;
  // X11 has no dialog that grants screen access: the answer is the test itself.
  bool request_screen_access() override { return has_screen_access(); }
  // X11 keeps no grants; logged at debug level only.
  void reset_grants(std::string_view identifier) override;

 private:
  std::optional<std::string> display_;
  std::chrono::milliseconds limit_;
};

// The test on its own: whether one pixel of the screen of `display` (none: $DISPLAY) can be read
// within `limit`. A server that does not answer (stopped, hung) gives false after `limit`; the
// probe then finishes in the background whenever the server answers or goes away.
bool has_screen_access(const std::optional<std::string>& display = std::nullopt,
                       std::chrono::milliseconds limit = kScreenAccessLimit);

}  // namespace dornak::permission::platform
