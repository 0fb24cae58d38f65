// The X11 desktop of the paste: _NET_ACTIVE_WINDOW requests to the window manager, the active
// window and its _NET_WM_PID, and Ctrl+V through XTest, on a connection of its own.
#pragma once

#include <memory>
#include <string>

#include "core/result.h"
#include "t3code/platform/platform.h"

namespace dornak::t3code::platform {

class X11Desktop final : public Desktop {
 public:
  // Connects to `display_name` (empty: $DISPLAY); the error says why it could not.
  static Result<std::unique_ptr<X11Desktop>> open(const std::string& display_name = {});
  ~X11Desktop() override;

  bool may_post_events() override;
  bool is_trusted() override;
  void request_post_events() override;
  bool is_running(const capture::WindowInfo& window) override;
  void activate(const capture::WindowInfo& window) override;
  bool is_frontmost(const capture::WindowInfo& window) override;
  void paste_keys(bool down) override;

  struct State;

 private:
  explicit X11Desktop(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace dornak::t3code::platform
