// The machine's clock for the time-limited channels.
#include "capture/channel.h"

namespace dornak::capture {
namespace {

// Waits on a condition variable against the steady clock, rechecking `ready` on each wake-up, and
// hands out one shared instance.
class SteadyClock final : public Clock {
 public:
  Instant now() const override { return std::chrono::steady_clock::now(); }
  void wait_until(std::condition_variable& wake, std::unique_lock<std::mutex>& lock, Instant deadline,
                  const std::function<bool()>& ready) const override {
    // `max()` means no limit and takes the untimed wait, so no deadline arithmetic touches that
    // extreme value.
    if (deadline == Instant::max()) {
      wake.wait(lock, ready);
    } else {
      wake.wait_until(lock, deadline, ready);
    }
  }
};

}  // namespace

const Clock& steady_clock() {
  static const SteadyClock clock;
  return clock;
}

}  // namespace dornak::capture
