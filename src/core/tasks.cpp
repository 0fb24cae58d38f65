// Detached task threads with a catch-all at their top, and the groups that count them.
#include "core/tasks.h"

#include <pthread.h>

#include <exception>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "core/log.h"

namespace dornak {

// Turns the limit into a deadline once, then reads the count again under the lock, so a task
// ending right at the deadline still gives true.
bool TaskGroup::wait_for(Clock::Duration limit, const Clock& clock) const {
  std::unique_lock lock(mutex_);
  clock.wait_until(ended_, lock, clock.now() + limit, [this] { return running_ == 0; });
  return running_ == 0;
}

void TaskGroup::begin() {
  std::lock_guard lock(mutex_);
  ++running_;
}

void TaskGroup::end() {
  {
    std::lock_guard lock(mutex_);
    --running_;
  }
  ended_.notify_all();
}

Result<void> spawn_task(std::string_view target, std::function<void()> task, TaskOptions options) {
  // Counted before the thread exists, so a wait_for that follows spawn_task cannot miss a task
  // that has not begun running.
  if (options.group != nullptr) options.group->begin();
  try {
    std::thread thread([target = std::string(target), task = std::move(task), group = options.group]() mutable {
      try {
        task();
      } catch (const std::exception& e) {
        logging::error(target, "Aufgabe abgebrochen: {}", e.what());
      } catch (...) {
        logging::error(target, "Aufgabe abgebrochen: unbekannter Fehler");
      }
      task = nullptr;  // what the task holds goes before it counts as ended
      if (group != nullptr) group->end();
    });
    // Done before detach, after which the thread object no longer holds a usable handle.
    if (options.name != nullptr) pthread_setname_np(thread.native_handle(), options.name);
    thread.detach();
    return {};
  } catch (const std::system_error& e) {
    // The thread never started, so its own end() will not run; this takes back the begin() above.
    if (options.group != nullptr) options.group->end();
    return fail(fmt::format("Aufgabe nicht gestartet: {}", e.what()));
  }
}

}  // namespace dornak
