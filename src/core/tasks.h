// Background work: one detached thread per task, with a catch-all that logs what escapes it.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace dornak {

// Starts `task` on a detached thread of its own. An exception that escapes it is logged at error
// level under `target` and ends only that thread. Returns false when no thread could be started.
bool spawn_task(std::string_view target, std::function<void()> task);

}  // namespace dornak
