// The machine's clock, the sleep every clock has, and the tests' stepping clock.
#include "core/clock.h"

namespace dornak {
namespace {

// Provides two ways to wait: the machine's clock blocks the thread until the condition or the
// deadline, while the stepping clock jumps to the deadline instead. sleep_for works on either
// through the virtual wait_until.
class MonotonicClock final : public Clock {
 public:
  Instant now() const override { return std::chrono::steady_clock::now(); }
  void wait_until(std::condition_variable& wake, std::unique_lock<std::mutex>& lock, Instant deadline,
                  const std::function<bool()>& ready) const override {
    if (deadline == Instant::max()) {
      wake.wait(lock, ready);
    } else {
      wake.wait_until(lock, deadline, ready);
    }
  }
};

}  // namespace

void Clock::sleep_for(Duration duration) const {
  std::mutex mutex;
  // Nothing notifies this and the condition stays false, so only the deadline ends the wait.
  std::condition_variable never;
  std::unique_lock lock(mutex);
  wait_until(never, lock, now() + duration, [] { return false; });
}

const Clock& monotonic_clock() {
  static const MonotonicClock clock;
  return clock;
}

void StepClock::wait_until(std::condition_variable& wake, std::unique_lock<std::mutex>& lock, Instant deadline,
                           const std::function<bool()>& ready) const {
  if (ready()) return;
  if (deadline == Instant::max()) {
    wake.wait(lock, ready);  // only another thread can end this one
    return;
  }
  Duration::rep at = now_.load();
  const Duration::rep until = deadline.time_since_epoch().count();
  // A failed exchange reloads the current time into at, so the loop also ends when another thread
  // has already moved the clock to the deadline or beyond.
  while (at < until && !now_.compare_exchange_weak(at, until)) {
  }
}

}  // namespace dornak
