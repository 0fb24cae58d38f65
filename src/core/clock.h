// The one clock of the program: the monotonic time, a wait on a condition with a deadline, and a
// sleep. Everything that waits with a limit or keeps time takes a Clock, so that tests can run it
// on a clock of their own (StepClock here; capture's VirtualRecordingClock for threads that wait
// on each other).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace dornak {

class Clock {
 public:
  using Instant = std::chrono::steady_clock::time_point;
  using Duration = std::chrono::steady_clock::duration;

  virtual ~Clock() = default;
  virtual Instant now() const = 0;
  // Waits on `wake` (whose mutex `lock` holds) until `ready()` holds or `deadline` has passed;
  // Instant::max() waits without limit.
  virtual void wait_until(std::condition_variable& wake, std::unique_lock<std::mutex>& lock, Instant deadline,
                          const std::function<bool()>& ready) const = 0;

  // A wait that nothing ends early.
  void sleep_for(Duration duration) const;

  // A virtual clock moves on only while every thread that uses it is blocked in `wait_until`.
  // These tell it which threads exist and when a waiter may have become ready; the machine's
  // clock ignores them.
  virtual void thread_begins() const {}
  virtual void thread_ends() const {}
  virtual void touched() const {}
};

// The machine's monotonic clock.
const Clock& monotonic_clock();

// For tests on one thread: time stands still, except that a wait which its condition does not end
// at once moves it to the wait's deadline, and `advance` moves it on.
class StepClock final : public Clock {
 public:
  explicit StepClock(Instant start = Instant{} + std::chrono::hours(100)) : now_(start.time_since_epoch().count()) {}
  Instant now() const override { return Instant(Duration(now_.load())); }
  void wait_until(std::condition_variable& wake, std::unique_lock<std::mutex>& lock, Instant deadline,
                  const std::function<bool()>& ready) const override;
  void advance(Duration by) { now_ += by.count(); }

 private:
  mutable std::atomic<Duration::rep> now_;
};

}  // namespace dornak
