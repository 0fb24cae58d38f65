// The machine's clock waits until a condition holds or the deadline passes; the stepping clock of
// the tests moves only where a wait runs out or the test moves it.
#include "core/clock.h"

#include <gtest/gtest.h>

#include <thread>

namespace dornak {
namespace {

using namespace std::chrono_literals;

TEST(Clock, TheMachinesWaitEndsWhenItsConditionHoldsOrAtItsDeadline) {
  const Clock& clock = monotonic_clock();
  std::mutex mutex;
  std::condition_variable wake;
  bool ready = false;

  std::unique_lock lock(mutex);
  auto start = clock.now();
  clock.wait_until(wake, lock, start + 30ms, [&] { return ready; });
  EXPECT_GE(clock.now() - start, 30ms) << "nothing ended it early";
  EXPECT_FALSE(ready);

  std::thread other([&] {
    std::this_thread::sleep_for(10ms);
    std::lock_guard set(mutex);
    ready = true;
    wake.notify_all();
  });
  start = clock.now();
  clock.wait_until(wake, lock, Clock::Instant::max(), [&] { return ready; });
  EXPECT_TRUE(ready);
  lock.unlock();
  other.join();

  start = clock.now();
  clock.sleep_for(20ms);
  EXPECT_GE(clock.now() - start, 20ms);
}

TEST(Clock, AStepClockMovesOnlyWhereAWaitRunsOutOrTheTestMovesIt) {
  StepClock clock;
  const Clock::Instant start = clock.now();
  clock.sleep_for(5500ms);
  EXPECT_EQ(clock.now() - start, 5500ms);

  std::mutex mutex;
  std::condition_variable wake;
  std::unique_lock lock(mutex);
  clock.wait_until(wake, lock, clock.now() + 1h, [] { return true; });
  EXPECT_EQ(clock.now() - start, 5500ms) << "a condition that holds at once takes no time";
  clock.wait_until(wake, lock, start, [] { return false; });
  EXPECT_EQ(clock.now() - start, 5500ms) << "a deadline already past does not turn the time back";

  clock.advance(2s);
  EXPECT_EQ(clock.now() - start, 7500ms);
}

}  // namespace
}  // namespace dornak
