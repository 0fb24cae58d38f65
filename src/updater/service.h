// The update service as the application assembles it: the build's update configuration, the
// update state registered with the shell, and the Host that every operation of the service takes.
#pragma once

#include <memory>

#include "core/result.h"
#include "shell/shell.h"
#include "updater/host.h"

namespace dornak::updater {

// Reads the build's "updater" entry (an endpoint that is not https fails here, and with it the
// start of the application), registers an empty Updates in the shell's managed state, and returns
// the Host. The shell must outlive the Host.
Result<std::shared_ptr<Host>> assemble(shell::Shell& shell);

}  // namespace dornak::updater
