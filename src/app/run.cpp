// Assembling Dornak: log, display, the one instance, the shell with its managed state, handlers
// and commands; then the event loop, in which the start-up runs first.
#include "app/run.h"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <string>
#include <vector>

#include "app/display_lost.h"
#include "app/events.h"
#include "app/instance.h"
#include "app/pending_files.h"
#include "app/setup.h"
#include "app/wiring.h"
#include "autostart/autostart.h"
#include "commands/dispatcher.h"
#include "config/identity.h"
#include "core/heap.h"
#include "core/log.h"
#include "core/paths.h"
#include "notify/platform/dbus.h"
#include "shell/gtk_shell.h"
#include "shots/shots.h"
#include "updater/service.h"

namespace dornak::app {

namespace {

constexpr std::string_view kLogTarget = logging::kAppTarget;
constexpr std::string_view kStartFailed = "App konnte nicht starten: {}";

int start_failed(const std::string& reason) {
  logging::error(kLogTarget, kStartFailed, reason);
  return 1;
}

// SIGTERM (the session ends) and SIGINT (Ctrl+C) end the loop as the quit item does.
gboolean on_signal(gpointer data) {
  auto* shell = static_cast<shell::GtkShell*>(data);
  logging::info(kLogTarget, "Beenden auf Anfrage des Systems");
  shell->exit(0);
  return G_SOURCE_CONTINUE;
}

// The autostart entry starts this very program.
std::filesystem::path own_program() {
  std::error_code error;
  auto program = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path("dornak") : program;
}

}  // namespace

int run(int argc, char** argv) {
  heap::give_large_allocations_back();
  // What a restart runs again, before GTK takes its own options out of argv.
  std::vector<std::string> command_line(argv, argv + argc);
  if (auto folder = paths::state_dir(config::kIdentifier)) logging::init(*folder);
  // Which version runs, in the log: after an update, the restarted program names the new one.
  logging::info(kLogTarget, "Dornak {} gestartet", config::kVersion);
  if (!gtk_init_check(&argc, &argv)) return start_failed("keine X11-Anzeige gefunden (DISPLAY)");

  // One Dornak per session: a second start hands its files over and ends.
  Instance instance;
  const std::vector<std::string> file_uris = argument_uris(argc, argv);
  if (instance.claim(notify::platform::session_bus_address(), file_uris) == Instance::Role::HandedOver) {
    if (!file_uris.empty())
      logging::info(kLogTarget, "Dornak läuft bereits; die Dateien gehen an die laufende Instanz");
    return 0;
  }

  // The program that the autostart entry starts.
  auto entry = autostart::entry_path();
  auto login_item = std::make_shared<autostart::XdgLoginItem>(entry.value_or(std::filesystem::path()), own_program());

  shell::GtkShell shell(shell::GtkShellOptions{.argv = command_line});
  const shell::App app(shell);
  const DisplayLoss display_loss(app);
  // From here on a SIGTERM or SIGINT, also one during the start, ends through the loop.
  const guint term = g_unix_signal_add(SIGTERM, on_signal, &shell);
  const guint interrupt = g_unix_signal_add(SIGINT, on_signal, &shell);
  struct Signals {
    guint term, interrupt;
    ~Signals() {
      g_source_remove(term);
      g_source_remove(interrupt);
    }
  } signals{term, interrupt};
  if (auto menu_bar = install_menu_bar(app); !menu_bar) return start_failed(menu_bar.error());
  start_hotkeys(app);

  // The managed state, in its order: shots, capture state, pending files, update state.
  shell.state().manage(std::make_shared<shots::Shots>());
  auto action_services = manage_session(app);
  if (!action_services) return start_failed(action_services.error());
  shell.state().manage(std::make_shared<PendingFiles>());
  auto update_host = updater::assemble(shell);
  if (!update_host) return start_failed(update_host.error());

  const Services services = desktop_services(login_item, *update_host);

  // The handlers: window events, commands, then the start-up in the loop.
  shell.on_window_event([app](shell::WindowEvent& event) { on_window_event(app, event); });
  commands::Dispatcher dispatcher{app};
  if (auto defined = define_commands(dispatcher, app, *action_services, login_item, *update_host); !defined) {
    return start_failed(defined.error());
  }
  shell.set_command_handler(dispatcher.as_command_handler());

  // Files from later starts, and this start's own, arrive as "opened" events.
  auto opened = [app, &services](std::vector<std::string> uris) {
    RunEvent event = Opened{std::move(uris)};
    on_run_event(app, services, event);
  };
  instance.on_open(opened);

  bool started = false;
  shell.main_thread().post([&] {
    if (auto set_up = setup(app, services); !set_up) {
      logging::error(kLogTarget, kStartFailed, set_up.error());
      // Nothing of a failed start stays behind. The labels are the shell's own, so destroying
      // one cannot miss; the process ends right after in any case.
      for (const std::string& label : shell.labels()) (void)shell.destroy(label);
      shell.exit(1);
      return;
    }
    started = true;
    logging::info(kLogTarget, "Dornak bereit");
  });
  if (!file_uris.empty()) opened(file_uris);

  const int status = shell.run();
  shut_down(app);
  // The last line: a recording finished on the way out is logged before it.
  if (started) logging::info(kLogTarget, "Dornak beendet");
  return status;
}

}  // namespace dornak::app
