// The global-shortcut service: grabs accelerators on the whole desktop and calls their handlers
// on the main thread when the keys are pressed and released.
//
// X11Service (x11_service.h) grabs on the root window of the X display; FakeService (fake_service.h)
// records what is registered and lets tests press the keys.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace dornak::hotkeys {

// The service's failure texts (the parser's are in accelerator.h).
inline constexpr std::string_view kAlreadyRegisteredText = "Kürzel ist bereits vergeben";
inline constexpr std::string_view kTakenText = "Kürzel wird schon von einem anderen Programm verwendet";

enum class KeyState { Pressed, Released };

struct KeyEvent {
  KeyState state = KeyState::Pressed;
};

using ShortcutHandler = std::function<void(const KeyEvent&)>;

class Service {
 public:
  virtual ~Service() = default;
  // Takes every registered shortcut away. Main thread.
  virtual Result<void> unregister_all() = 0;
  // Parses and registers `accelerator` (the string as stored). Fails with the parser's text,
  // kAlreadyRegisteredText when this service has it already, or kTakenText when another program
  // holds it. A held key calls `handler` once with Pressed and once with Released (key repeat is
  // not passed on). Main thread; the handler runs on the main thread.
  virtual Result<void> register_shortcut(const std::string& accelerator, ShortcutHandler handler) = 0;
};

}  // namespace dornak::hotkeys
