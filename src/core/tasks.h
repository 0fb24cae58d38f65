// Background work: the one way the program starts a thread that nobody joins. Each task gets a
// detached thread of its own with a catch-all at its top; a task started into a TaskGroup is
// counted there until it has ended, so that the exit can wait for the group with a limit.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/result.h"

namespace dornak {

class TaskGroup;

struct TaskOptions {
  TaskGroup* group = nullptr;  // counted there while it runs; must outlive the task
  const char* name = nullptr;  // the thread's name (at most 15 bytes), set before spawn_task returns
};

// Tasks to wait for: each counts from its start until it has ended and what it held is released.
class TaskGroup {
 public:
  // Waits at most `limit` (on `clock`) until no task of the group runs; true when none does.
  bool wait_for(Clock::Duration limit, const Clock& clock = monotonic_clock()) const;

 private:
  friend Result<void> spawn_task(std::string_view, std::function<void()>, TaskOptions);
  void begin();
  void end();

  mutable std::mutex mutex_;
  mutable std::condition_variable ended_;
  int running_ = 0;
};

// Starts `task` on a detached thread of its own. An exception that escapes it is logged at error
// level under `target` and ends only that thread. Fails, with the system's reason, when no thread
// could be started; `task` is dropped then.
Result<void> spawn_task(std::string_view target, std::function<void()> task, TaskOptions options = {});

}  // namespace dornak
