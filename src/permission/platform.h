// Permissions on Linux with X11. The X server grants no per-application screen access: a client
// that can connect to the display can read it. So access counts as granted exactly when reading
// the screen works, which is tested by reading one pixel of the root window on a connection of
// our own. There is nothing to ask and no remembered grant to reset; no system tool is run.
#pragma once

#include <optional>
#include <string>

#include "permission/permission.h"

namespace dornak::permission::platform {

class X11Permissions : public Permissions {
 public:
  // `display` names the X display to test; none means $DISPLAY.
  explicit X11Permissions(std::optional<std::string> display = std::nullopt) : display_(std::move(display)) {}

  bool has_screen_access() override;
  // X11 has no dialog that grants screen access: the answer is the test itself.
  bool request_screen_access() override { return has_screen_access(); }
  // X11 keeps no grants; logged at debug level only.
  void reset_grants(std::string_view identifier) override;

 private:
  std::optional<std::string> display_;
};

// The test on its own: whether one pixel of the screen of `display` (none: $DISPLAY) can be read.
bool has_screen_access(const std::optional<std::string>& display = std::nullopt);

}  // namespace dornak::permission::platform
