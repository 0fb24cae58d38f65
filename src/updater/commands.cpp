// The update check's commands: their bodies are updater::check_for_update and available_update.
#include "updater/commands.h"

#include "updater/check.h"

namespace dornak::updater {

Result<void> define_check_commands(commands::Dispatcher& dispatcher, std::shared_ptr<const Host> host) {
  // Neither command reads an argument from the page.
  auto defined =
      dispatcher.define({"check_for_update", commands::Runs::Task, [host](const commands::Call&, shell::App&) {
                           return commands::answer(check_for_update(*host));
                         }});
  if (!defined) return defined;
  return dispatcher.define({"available_update", commands::Runs::MainThread, [host](const commands::Call&, shell::App&) {
                              return commands::Answer::value(available_update(*host));
                            }});
}

}  // namespace dornak::updater
