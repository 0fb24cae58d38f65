// Assembling the update service for the running application.
#include "updater/service.h"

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
  return host;
}

}  // namespace dornak::updater
