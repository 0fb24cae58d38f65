// The update commands on the command dispatcher: "check_for_update" (a task) and
// "available_update" (main thread). "install_update" is defined with the installation.
#pragma once

#include <memory>

#include "commands/dispatcher.h"
#include "core/result.h"
#include "updater/host.h"

namespace dornak::updater {

// `host` is kept by the handlers for as long as the dispatcher lives.
Result<void> define_check_commands(commands::Dispatcher& dispatcher, std::shared_ptr<const Host> host);

}  // namespace dornak::updater
