// Host: what the update service reaches through the running application. The assembly fills it
// once at start-up and keeps it for the life of the process; every operation of the update service
// takes it by reference, and threads that outlive a call (the update watch) hold a copy.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <system_error>

#include "config/identity.h"
#include "core/json.h"
#include "core/main_thread.h"
#include "core/result.h"
#include "core/state.h"
#include "notify/notify.h"
#include "updater/bundle.h"
#include "updater/config.h"

namespace dornak::updater {

struct Host {
  // The registry of managed state, where Updates is registered; it outlives every check.
  ManagedState* state = nullptr;
  // The "updater" entry, read once while the application is assembled (builtin_config()).
  UpdateConfig config;
  // The running application's own version.
  std::string version = std::string(config::kVersion);
  HttpSettings http;
  // Where the running program lies; tests point it elsewhere.
  std::function<Result<std::filesystem::path, std::error_code>()> program_path = running_program;
  std::shared_ptr<MainThread> main_thread;
  // The status-bar menu seam: rebuilds the whole menu with the hot keys of the settings stored at
  // that moment and sets it on the status-bar item (success when there is no item yet); an error
  // is the shell's display text. Called from the checking thread. Empty: nothing to rebuild.
  std::function<Result<void>()> rebuild_menu;

  // The installation's seams.
  // Sends an event with its JSON payload to every window; an error is the shell's display text.
  std::function<Result<void>(std::string_view event, const json::Json& payload)> emit;
  // Starts the installed program afresh in place of this process (after the shell's orderly
  // shutdown). Returns only when that failed, with the reason.
  std::function<Result<void>()> restart;
  // Whether a screen recording is prepared or running. The restart that ends an installation
  // would kill it, so no installation starts meanwhile. Empty: no recording can be under way.
  std::function<bool()> recording_active;
  // The system calls of the bundle replacement; tests replace them to reach the fallbacks.
  BundleOps bundle_ops = system_bundle_ops();

  // The update watch's and the announcement's seams.
  // "autoUpdateCheck" of a fresh copy of the stored settings.
  std::function<bool()> auto_update_check;
  // Where the announcements are posted; no failure reaches the caller. Empty: nothing is posted.
  std::shared_ptr<notify::Notifier> notifier;
};

}  // namespace dornak::updater
