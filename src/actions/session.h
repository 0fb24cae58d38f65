// The capture state shared for the life of the process: the last area selected, the overlay in
// progress and the recording. Each member has a lock of its own.
//
// Rules for every user: a member's lock is held only to read, copy, replace or take the member,
// never across a capture, a window operation, a notification or a wait, and never together with
// another member's lock. `with` runs its function under the lock, so keep that function short.
#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

#include "actions/overlay_state.h"
#include "actions/recording_state.h"
#include "capture/types.h"

namespace dornak::actions {

// A value behind its own lock.
template <class T>
class Guarded {
 public:
  // Calls `f` with the value under the lock and returns what it returns.
  template <class F>
  decltype(auto) with(F&& f) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(f)(value_);
  }
  template <class F>
  decltype(auto) with(F&& f) const {
    std::lock_guard lock(mutex_);
    return std::forward<F>(f)(value_);
  }

  T get() const requires std::copyable<T> {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(T value) {
    {
      std::lock_guard lock(mutex_);
      std::swap(value_, value);
    }
    // The old value, now in `value`, is destroyed here, outside the lock.
  }
  // The value, leaving an empty one in its place.
  T take() {
    std::lock_guard lock(mutex_);
    return std::exchange(value_, T{});
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

// The area of the last area capture.
struct LastArea {
  std::uint32_t display_id = 0;
  capture::Rect rect;  // points relative to the display's top-left corner
  bool operator==(const LastArea&) const = default;
};

class Session {
 public:
  Guarded<std::optional<LastArea>> last_area;
  Guarded<std::optional<Overlay>> overlay;
  Guarded<std::optional<RecordingState>> recording;

  // The time since the running recording started; none unless one runs.
  std::optional<std::chrono::steady_clock::duration> recording_elapsed() const;
};

}  // namespace dornak::actions
