// The process entry: Dornak starts as a status-bar application on an X11 display.
//
// For now it assembles the shell and the command dispatcher and runs the loop; the modules
// register their commands, state and windows here as they arrive.
#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "commands/dispatcher.h"
#include "config/identity.h"
#include "core/log.h"
#include "core/paths.h"
#include "shell/gtk_shell.h"
#include "updater/commands.h"
#include "updater/install.h"
#include "updater/service.h"
#include "updater/watch.h"

int main(int argc, char** argv) {
  using namespace dornak;
  // What a restart runs again, before GTK takes its own options out of argv.
  std::vector<std::string> command_line(argv, argv + argc);
  if (auto folder = paths::state_dir(config::kIdentifier)) logging::init(*folder);
  // Which version runs, in the log: after an update, the restarted program names the new one.
  logging::info(logging::kAppTarget, "Dornak {} gestartet", config::kVersion);
  if (!gtk_init_check(&argc, &argv)) {
    logging::error(logging::kAppTarget, "App konnte nicht starten: keine X11-Anzeige gefunden (DISPLAY)");
    return 1;
  }
  shell::GtkShell shell(shell::GtkShellOptions{.argv = command_line});
  shell.set_activation_policy(shell::ActivationPolicy::Accessory);
  auto update_service = updater::assemble(shell);
  if (!update_service) {
    logging::error(logging::kAppTarget, "App konnte nicht starten: {}", update_service.error());
    return 1;
  }
  commands::Dispatcher dispatcher{shell::App(shell)};
  if (auto defined = updater::define_check_commands(dispatcher, *update_service); !defined) {
    logging::error(logging::kAppTarget, "App konnte nicht starten: {}", defined.error());
    return 1;
  }
  if (auto defined = updater::define_install_command(dispatcher, *update_service); !defined) {
    logging::error(logging::kAppTarget, "App konnte nicht starten: {}", defined.error());
    return 1;
  }
  // The update watch: its first check comes 20 seconds from here. (Its place is after the status-bar
  // item and before the hot keys once those are assembled.)
  if (auto watching = updater::watch(**update_service); !watching) {
    logging::error(logging::kAppTarget, "App konnte nicht starten: {}", watching.error());
    return 1;
  }
  shell.set_command_handler(dispatcher.as_command_handler());
  return shell.run();
}
