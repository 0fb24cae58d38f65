// A small program built like Dornak from the same modules, for the end-to-end test of the update
// road: it says which version it is, runs the background check against the built-in endpoint,
// installs what the check found and restarts itself with execv from the installed folder, as the
// shell's restart does. No display needed; everything it reports goes to standard output.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "config/identity.h"
#include "core/log.h"
#include "core/state.h"
#include "updater/check.h"
#include "updater/install.h"
#include "updater/updates.h"
#include "updater/watch.h"

#ifndef DORNAK_PROBE_CA_FILE
#define DORNAK_PROBE_CA_FILE ""
#endif

namespace {

// The announcements go to the standard output, where the test reads them.
class PrintedNotifier final : public dornak::notify::Notifier {
 public:
  void show(const std::string& title, const std::string& body) override {
    std::printf("notification %s: %s\n", title.c_str(), body.c_str());
    std::fflush(stdout);
  }
};

}  // namespace

int main(int, char** argv) {
  using namespace dornak;
  using namespace dornak::updater;
  logging::info(logging::kAppTarget, "Dornak {} gestartet", config::kVersion);

  auto config = builtin_config();
  if (!config) {
    logging::error(logging::kAppTarget, "Konfiguration ungültig: {}", config.error());
    return 3;
  }
  // The path the program was started from, taken before anything replaces the folder.
  auto program = running_program();
  if (!program) return 3;

  ManagedState state;
  state.manage(std::make_shared<Updates>());
  Host host;
  host.state = &state;
  host.config = *config;
  if (std::strlen(DORNAK_PROBE_CA_FILE) > 0) host.http.ca_file = DORNAK_PROBE_CA_FILE;
  host.emit = [](std::string_view event, const json::Json& payload) -> Result<void> {
    std::printf("event %.*s %s\n", static_cast<int>(event.size()), event.data(), json::write_compact(payload).c_str());
    std::fflush(stdout);
    return {};
  };
  host.notifier = std::make_shared<PrintedNotifier>();
  const std::string path = program->string();
  host.restart = [path, argv]() -> Result<void> {
    std::fflush(stdout);
    ::execv(path.c_str(), argv);
    return fail(std::strerror(errno));
  };

  background_check(host);
  if (!state.try_get<Updates>()->found()) return 0;
  const std::string error = install(host);
  std::printf("install failed: %s\n", error.c_str());
  return 1;
}
