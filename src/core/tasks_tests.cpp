// Task threads: their catch-all, their names, and the groups the exit waits for.
#include "core/tasks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/log.h"

namespace dornak {
namespace {

using namespace std::chrono_literals;

// The names of this process's threads.
std::vector<std::string> thread_names() {
  // The kernel keeps one directory per thread here, and its comm file holds the thread's name. A
  // thread that ends between the listing and the open adds an empty name, which a search for a
  // given name passes over.
  std::vector<std::string> names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    names.push_back(name);
  }
  return names;
}

TEST(Tasks, AnEscapingExceptionIsLoggedAndEndsOnlyItsTask) {
  std::promise<std::pair<std::string, std::string>> logged;
  // The first error record answers; a second must not end the run with a promise set twice.
  std::atomic<bool> seen = false;
  logging::set_sink([&](const logging::Record& record) {
    // The flag is exchanged last, so records that fail the level or text test do not use it up.
    if (record.level != logging::Level::Error || record.message.find("kaputt") == std::string_view::npos ||
        seen.exchange(true))
      return;
    logged.set_value({std::string(record.target), std::string(record.message)});
  });
  TaskGroup group;
  ASSERT_TRUE(spawn_task("tarnwick_lib::tasks", [] { throw std::runtime_error("kaputt"); }, {&group}));
  // The promise keeps a value that was set before this call, so it does not matter whether the
  // task has already thrown.
  auto record = logged.get_future();
  ASSERT_EQ(record.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(record.get(), (std::pair<std::string, std::string>("tarnwick_lib::tasks", "Aufgabe abgebrochen: kaputt")));
  EXPECT_TRUE(group.wait_for(5s));
  logging::set_sink(nullptr);
}

TEST(Tasks, AGroupCountsItsTasksUntilWhatTheyHoldIsReleased) {
  TaskGroup group;
  EXPECT_TRUE(group.wait_for(0ms)) << "an empty group has nothing to wait for";

  std::promise<void> release;
  auto held = std::make_shared<int>(1);
  std::weak_ptr<int> watched = held;
  // `held` is moved into the closure, which then owns the only strong reference: `watched` expires
  // when the closure itself is destroyed, not merely when its body returns.
  ASSERT_TRUE(spawn_task("tarnwick_lib", [held = std::move(held), go = release.get_future().share()] { go.wait(); },
                         {&group, "dornak-probe"}));
  // Named by the time spawn_task returns, whatever the thread has done so far.
  const auto names = thread_names();
  EXPECT_NE(std::find(names.begin(), names.end(), "dornak-probe"), names.end());

  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(group.wait_for(30ms)) << "the task still runs";
  // Only a lower bound is checked, since a loaded machine may wake the waiter much later.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);

  release.set_value();
  ASSERT_TRUE(group.wait_for(5s));
  EXPECT_TRUE(watched.expired()) << "the task's captures are gone once the group says it has ended";
}

TEST(Tasks, AGroupWaitsOnTheClockItIsGiven) {
  TaskGroup group;
  std::promise<void> release;
  ASSERT_TRUE(spawn_task("tarnwick_lib", [go = release.get_future().share()] { go.wait(); }, {&group}));
  StepClock clock;
  const Clock::Instant start = clock.now();
  // The task stays blocked, so the wait has to use up its whole limit. A difference of exactly 12
  // s on this clock shows that the limit was measured there and not in real time.
  EXPECT_FALSE(group.wait_for(12s, clock));
  EXPECT_EQ(clock.now() - start, 12s);
  release.set_value();
  EXPECT_TRUE(group.wait_for(5s));
}

}  // namespace
}  // namespace dornak
