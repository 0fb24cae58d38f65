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
#include "core/main_thread.h"
#include "core/result.h"
#include "core/state.h"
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
};

}  // namespace dornak::updater
