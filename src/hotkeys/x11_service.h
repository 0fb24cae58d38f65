// The global-shortcut service on X11: passive key grabs on the root window of its own XCB
// connection, one per combination of the lock modifiers (Caps Lock, Num Lock) so that a hot key
// works whichever of them is on. A thread of its own reads the key events and hands each press
// and release to the main thread; key repeat of a held key is dropped there.
#pragma once

#include <memory>
#include <string>

#include "core/main_thread.h"
#include "core/result.h"
#include "hotkeys/service.h"

namespace dornak::hotkeys {

class X11Service final : public Service {
 public:
  // Connects to `display_name` (empty: $DISPLAY); the error says why it could not.
  static Result<std::unique_ptr<X11Service>> open(MainThread& main_thread, const std::string& display_name = {});
  ~X11Service() override;

  Result<void> unregister_all() override;
  Result<void> register_shortcut(const std::string& accelerator, ShortcutHandler handler) override;

  struct State;

 private:
  explicit X11Service(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace dornak::hotkeys
