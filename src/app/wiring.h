// Where the application meets the modules it assembles: one function per module, so that wiring
// a module that arrives later changes one call.
#pragma once

#include <memory>

#include "app/setup.h"
#include "commands/dispatcher.h"
#include "core/result.h"
#include "shell/gtk_shell.h"
#include "updater/host.h"

namespace dornak::app {

// The application menu bar and its events.
void install_menu_bar(shell::GtkShell& shell);

// The capture state of the actions (the second managed object).
void manage_session(ManagedState& state);

// Everything the start-up reaches in the modules, on the real desktop.
Services desktop_services(shell::GtkShell& shell, autostart::LoginItem& login_item,
                          const std::shared_ptr<updater::Host>& update_host);

// The 27 commands on the dispatcher.
Result<void> define_commands(commands::Dispatcher& dispatcher, shell::GtkShell& shell,
                             autostart::LoginItem& login_item, const std::shared_ptr<updater::Host>& update_host);

// What stays to be stopped before the shell goes away (hot keys, threads that hold the shell).
void shut_down(shell::GtkShell& shell);

}  // namespace dornak::app
