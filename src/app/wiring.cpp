// The modules as the running application assembles them.
#include "app/wiring.h"

#include <gtk/gtk.h>

#include "actions/actions.h"
#include "actions/overlay.h"
#include "actions/recording.h"
#include "actions/services.h"
#include "actions/session.h"
#include "core/log.h"
#include "handlers/handlers.h"
#include "handlers/pixels.h"
#include "hotkeys/hotkeys.h"
#include "menu/menu.h"
#include "notify/platform/dbus.h"
#include "permission/platform/x11_access.h"
#include "settings/settings.h"
#include "shell/dialogs.h"
#include "tray/tray.h"
#include "updater/commands.h"
#include "updater/install.h"
#include "updater/watch.h"
#include "windows/windows.h"

namespace dornak::app {

namespace {

// The shell's folder picker; the task waits while the main thread shows it. A choice that is no
// local folder gives none.
std::optional<std::string> pick_folder(const shell::App& app) {
  shell::FileDialogOptions options;
  options.title = std::string(handlers::kFolderPickerTitle);
  options.directory = true;
  auto chosen = shell::wait_for_open(app, options);
  if (!chosen) {
    logging::warn(logging::kAppTarget, "Ordnerwahl nicht möglich: {}", chosen.error());
    return std::nullopt;
  }
  if (chosen->empty()) return std::nullopt;
  return chosen->front();
}

}  // namespace

Result<void> install_menu_bar(const shell::App& app) { return menu::build(app); }

Result<std::shared_ptr<actions::Services>> manage_session(const shell::App& app) {
  auto services = actions::desktop_services(app);
  if (!services) return fail(services.error());
  actions::manage_state(app, *services);
  // The recording flow's status-bar menu and title.
  auto recording = std::make_shared<actions::RecordingHooks>();
  recording->refresh_menu = [](const shell::App& a) { return tray::refresh(a); };
  recording->show_time = tray::show_recording_time;
  app.state().manage(std::move(recording));
  return *services;
}

void start_hotkeys(const shell::App& app) {
  if (auto started = hotkeys::start(app); !started) {
    logging::warn(logging::kAppTarget, "Globale Kürzel nicht verfügbar: {}", started.error());
  }
}

Services desktop_services(const std::shared_ptr<autostart::LoginItem>& login_item,
                          const std::shared_ptr<updater::Host>& update_host) {
  Services services;
  services.locate = [] { return settings::locate(); };
  services.login_item = login_item.get();
  services.reset_grants = [](std::string_view identifier) {
    permission::platform::X11Permissions().reset_grants(identifier);
  };
  services.init_notifications = [] { notify::platform::init(); };
  services.show_welcome = [](const shell::App& app) { return windows::show_welcome(app); };
  services.create_tray = [](const shell::App& app, const settings::Hotkeys& hotkeys) {
    return tray::create(app, hotkeys);
  };
  services.start_update_watch = [update_host](const shell::App&) { return updater::watch(*update_host); };
  services.apply_hotkeys = [](const shell::App& app, const settings::Hotkeys& hotkeys) {
    return hotkeys::apply(app, hotkeys);
  };
  services.open_file = [](const shell::App& app, const std::string& path) { return actions::open_file(app, path); };
  return services;
}

Result<void> define_commands(commands::Dispatcher& dispatcher, const shell::App& app,
                             const std::shared_ptr<actions::Services>& action_services,
                             const std::shared_ptr<autostart::LoginItem>& login_item,
                             const std::shared_ptr<updater::Host>& update_host) {
  auto env = std::make_shared<handlers::Env>();
  env->clipboard = action_services->clipboard;
  env->notifier = action_services->notifier;
  env->permissions = action_services->permissions;
  env->login_item = login_item;
  env->apply_hotkeys = [](const shell::App& a, const settings::Hotkeys& h) { return hotkeys::apply(a, h); };
  env->suspend_hotkeys = [](const shell::App& a) { hotkeys::suspend(a); };
  env->applied_hotkeys = [](const shell::App& a) { return hotkeys::last_applied(a); };
  env->refresh_tray = [](const shell::App& a, const settings::Hotkeys& h) { return tray::refresh(a, h); };
  env->run_action = [](const shell::App& a, actions::Action action) { actions::run(a, action); };
  env->open_file = [](const shell::App& a, const std::string& path) { return actions::open_file(a, path); };
  env->recognize = [](const shell::App& a, const imaging::Image& image) -> Result<actions::Recognized, std::string> {
    auto recognized = actions::recognize_to_clipboard(a, image);
    if (!recognized) return fail(recognized.error().text());
    return *recognized;
  };
  env->pointer = actions::pointer_position;
  env->choose_folder = pick_folder;
  // X11 asks nobody for screen access: there is no setting to show.
  env->open_screen_access_settings = []() -> Result<void> {
    logging::info(logging::kAppTarget, "Unter X11 braucht die Bildschirmaufnahme keine Freigabe");
    return {};
  };
  env->finish_recording = [](const shell::App& a) { actions::finish_recording_for_exit(a); };
  if (auto defined = handlers::define_handlers(dispatcher, env); !defined) return defined;
  handlers::share_pixels(app);

  // The update commands; after a check the status-bar menu follows the outcome.
  update_host->rebuild_menu = [app] { return tray::refresh(app); };
  if (auto defined = updater::define_check_commands(dispatcher, update_host); !defined) return defined;
  // No installation while a recording is prepared or runs: the restart would end it.
  update_host->recording_active = [app] {
    auto session = app.managed<actions::Session>();
    return session && session->recording.with([](const auto& recording) { return recording.has_value(); });
  };
  if (auto defined = updater::define_install_command(dispatcher, update_host); !defined) return defined;
  // The selection overlay's three commands, and its windows loaded ahead.
  if (auto defined = actions::define_overlay_commands(dispatcher); !defined) return defined;
  actions::warm_overlays(app);
  return {};
}

void shut_down(const shell::App& app) {
  hotkeys::suspend(app);
  // A clipboard read that waits for a stalled owner gives up: quitting never waits for it.
  if (auto found = actions::services(app); found && (*found)->clipboard) (*found)->clipboard->cancel_reads();
  // A running recording's film is finished and marked before the jobs are settled.
  actions::finish_recording_for_exit(app);
  actions::settle_jobs_at_exit();      // a job still running past the limit ends the process here
  windows::wait_for_bring_to_front();  // their threads hold the shell
}

}  // namespace dornak::app
