// The update check: asks the release feed for a newer version, remembers the answer in Updates,
// has the status-bar menu rebuilt and answers the version found, none, or a German error text.
#pragma once

#include <optional>
#include <string>

#include "core/log.h"
#include "core/result.h"
#include "updater/host.h"
#include "updater/records.h"

namespace dornak::updater {

inline constexpr std::string_view kLogTarget = logging::target<"updater">;

// Blocks while the release request runs; call it from a task or the update watch thread, never
// from the main thread. A failure leaves the remembered update and the menu as they were.
Result<std::optional<UpdateInfo>> check(const Host& host);

// Rebuilds the status-bar menu; a failure is logged as a warning and goes no further.
void refresh_tray(const Host& host);

// The commands' bodies: "check_for_update" (run as a task) and "available_update" (main thread).
Result<json::Json> check_for_update(const Host& host);
json::Json available_update(const Host& host);

}  // namespace dornak::updater
