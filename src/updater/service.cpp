// Assembling the update service for the running application.
#include "updater/service.h"

#include "notify/platform/dbus.h"
#include "settings/settings.h"
#include "updater/updates.h"

namespace dornak::updater {

Result<std::shared_ptr<Host>> assemble(shell::Shell& shell) {
  auto config = builtin_config();
  if (!config) return fail(config.error());
  shell.state().manage(std::make_shared<Updates>());

  auto host = std::make_shared<Host>();
  host->state = &shell.state();
  host->config = std::move(*config);
  // The shell owns its main thread; the Host only refers to it.
  host->main_thread = std::shared_ptr<MainThread>(std::shared_ptr<void>(), &shell.main_thread());

  // The installation's and the watch's seams, on the shell and its neighbours.
  host->emit = [&shell](std::string_view event, const json::Json& payload) -> Result<void> {
    shell.emit(event, payload);
    return {};
  };
  // The shell shuts down on its main thread and replaces the process; the installing task waits.
  host->restart = [&shell]() -> Result<void> {
    auto restarted = shell.main_thread().call([&shell] { return shell.restart(); });
    if (!restarted) return fail(restarted.error());
    return *restarted;
  };
  host->notifier = notify::platform::notifier();
  ManagedState* state = &shell.state();
  host->auto_update_check = [state] {
    auto store = state->try_get<settings::Store>();
    return store ? store->get().auto_update_check : true;  // a record without the key counts as on
  };
  return host;
}

}  // namespace dornak::updater
