// The update watch thread and the background check with its announcement.
#include "updater/watch.h"

#include <fmt/format.h>

#include "core/clock.h"
#include "core/log.h"
#include "core/tasks.h"
#include "updater/check.h"
#include "updater/updates.h"

namespace dornak::updater {

void report_outcome(const Host& host, const Result<std::optional<UpdateInfo>>& outcome) {
  if (!outcome) {
    logging::info(kLogTarget, "Update-Suche ohne Ergebnis: {}", outcome.error());
    return;
  }
  if (!*outcome) {
    logging::info(kLogTarget, "Dornak ist auf dem neuesten Stand");
    return;
  }
  const std::string& version = (*outcome)->version;
  logging::info(kLogTarget, "Neue Version {} gefunden", version);

  // Only the version announced last counts: compared as bytes, replaced before the posting.
  bool due = false;
  if (auto updates = host.state != nullptr ? host.state->try_get<Updates>() : nullptr) {
    Announced& announced = updates->announced();
    std::lock_guard lock(announced.mutex);
    if (announced.version != version) {
      announced.version = version;
      due = true;
    }
  }
  if (due && host.notifier) {
    host.notifier->show(
        std::string(kAnnounceTitle),
        fmt::format("Version {} ist verfügbar. Öffne das Menü und wähle \u201EUpdate installieren\u201C.", version));
  }
}

void background_check(const Host& host) { report_outcome(host, check(host)); }

void watch_loop(const Host& host, const std::function<bool(std::chrono::seconds)>& sleep,
                const std::function<void()>& check_once) {
  if (!sleep(kWatchFirstWait)) return;
  while (true) {
    // A fresh copy of the settings each cycle: a change reaches the next cycle, never the current one.
    const bool on = host.auto_update_check ? host.auto_update_check() : true;
    if (on) check_once();
    if (!sleep(kWatchEvery)) return;
  }
}

Result<void> watch(const Host& host) {
  auto started = spawn_task(kLogTarget, [host] {
    watch_loop(
        host,
        [](std::chrono::seconds wait) {
          monotonic_clock().sleep_for(wait);
          return true;
        },
        [&host] { background_check(host); });
  });
  if (!started) return fail(fmt::format("Update-Überwachung konnte nicht starten: {}", started.error()));
  return {};
}

}  // namespace dornak::updater
