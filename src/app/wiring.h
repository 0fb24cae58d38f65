// Where the application meets the modules it assembles: one function per module, so that wiring
// a module changes one call.
#pragma once

#include <memory>

#include "actions/services.h"
#include "app/setup.h"
#include "autostart/autostart.h"
#include "commands/dispatcher.h"
#include "core/result.h"
#include "shell/gtk_shell.h"
#include "updater/host.h"

namespace dornak::app {

// The application menu bar, and the router of every menu click.
Result<void> install_menu_bar(const shell::App& app);

// The capture state and the desktop services of the actions (the second managed object).
Result<std::shared_ptr<actions::Services>> manage_session(const shell::App& app);

// The global-shortcut service, with no shortcut yet; a failure leaves Dornak without hot keys.
void start_hotkeys(const shell::App& app);

// Everything the start-up reaches in the modules, on the real desktop.
Services desktop_services(const std::shared_ptr<autostart::LoginItem>& login_item,
                          const std::shared_ptr<updater::Host>& update_host);

// The 27 commands on the dispatcher.
Result<void> define_commands(commands::Dispatcher& dispatcher, const shell::App& app,
                             const std::shared_ptr<actions::Services>& action_services,
                             const std::shared_ptr<autostart::LoginItem>& login_item,
                             const std::shared_ptr<updater::Host>& update_host);

// What has to end before the shell goes away: hot keys, jobs and threads that hold the shell.
void shut_down(const shell::App& app);

}  // namespace dornak::app
