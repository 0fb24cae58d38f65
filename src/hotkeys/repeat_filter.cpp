// Dropping the key repeat of a held key (see repeat_filter.h).
#include "hotkeys/repeat_filter.h"

namespace dornak::hotkeys {

std::vector<RawKey> RepeatFilter::feed(const RawKey& event) {
  std::vector<RawKey> out;
  if (pending_release_) {
    const RawKey release = *pending_release_;
    pending_release_.reset();
    if (event.state == KeyState::Pressed && event.keycode == release.keycode && event.time == release.time) {
      return out;  // a repeat: the key never went up
    }
    out = on_event(release);
  }
  if (event.state == KeyState::Released && held_[event.keycode]) {
    pending_release_ = event;
    return out;
  }
  for (RawKey& e : on_event(event)) out.push_back(e);
  return out;
}

std::vector<RawKey> RepeatFilter::flush() {
  if (!pending_release_) return {};
  const RawKey release = *pending_release_;
  pending_release_.reset();
  return on_event(release);
}

std::vector<RawKey> RepeatFilter::on_event(const RawKey& event) {
  bool& held = held_[event.keycode];
  if (event.state == KeyState::Pressed) {
    // Held already (detectable repeat), or a repeat whose release was passed on before its press
    // arrived: the same time stamp as that release.
    const auto last = last_release_.find(event.keycode);
    const bool repeat = held || (last != last_release_.end() && last->second == event.time);
    held = true;
    if (repeat) return {};
    return {event};
  }
  if (!held) return {};  // a release without a press we saw (the grab began while it was down)
  held = false;
  last_release_[event.keycode] = event.time;
  return {event};
}

}  // namespace dornak::hotkeys
