// Telling a held key from pressing it again. The X server repeats a held key as a release and a
// press with the same time stamp (or, with detectable auto-repeat, as presses without releases);
// a hot key must fire once per real press. Pure logic, fed with the key events in order.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "hotkeys/service.h"

namespace dornak::hotkeys {

struct RawKey {
  KeyState state = KeyState::Pressed;
  std::uint8_t keycode = 0;
  std::uint32_t time = 0;
  bool operator==(const RawKey&) const = default;
};

class RepeatFilter {
 public:
  // Feeds one event; returns the events that are real presses and releases, in order. A release
  // is held back until the next event (or `flush`) shows that it was not a repeat.
  std::vector<RawKey> feed(const RawKey& event);
  // No further event is waiting: a release held back is real.
  std::vector<RawKey> flush();

 private:
  std::vector<RawKey> on_event(const RawKey& event);

  std::map<std::uint8_t, bool> held_;
  std::map<std::uint8_t, std::uint32_t> last_release_;
  std::optional<RawKey> pending_release_;
};

}  // namespace dornak::hotkeys
