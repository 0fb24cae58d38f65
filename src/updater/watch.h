// The update watch and the background check: 20 seconds after start-up and then every 86,400
// seconds, while "autoUpdateCheck" is on, an unattended check that logs its outcome and announces
// each newly found version once.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "core/result.h"
#include "updater/host.h"
#include "updater/records.h"

namespace dornak::updater {

inline constexpr std::chrono::seconds kWatchFirstWait{20};
inline constexpr std::chrono::seconds kWatchEvery{86400};
inline constexpr std::string_view kAnnounceTitle = "Update für Dornak";

// Runs one check on the calling thread (the watch thread, never a task), logs its outcome and
// posts the announcement when due.
void background_check(const Host& host);

// What background_check does with a check's outcome: the log line, and for a version that differs
// from the one announced last, the notification.
void report_outcome(const Host& host, const Result<std::optional<UpdateInfo>>& outcome);

// Starts the detached watch thread with its own copy of `host` and returns at once. Fails, with
// the system's reason, only when no thread could be started.
Result<void> watch(const Host& host);

// The watch thread's loop: wait, then per cycle read the setting and check when it is on, then
// wait a day. `sleep` waits for the given time; it returns false only in tests, to end the loop.
void watch_loop(const Host& host, const std::function<bool(std::chrono::seconds)>& sleep,
                const std::function<void()>& check_once);

}  // namespace dornak::updater
