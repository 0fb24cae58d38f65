// The modules as the running application assembles them.
#include "app/wiring.h"

#include "actions/overlay.h"
#include "actions/session.h"
#include "hotkeys/hotkeys.h"
#include "notify/platform.h"
#include "permission/platform.h"
#include "settings/settings.h"
#include "updater/commands.h"
#include "updater/install.h"
#include "updater/watch.h"
#include "windows/windows.h"

namespace dornak::app {

void install_menu_bar(shell::GtkShell&) {
  // menu bar: menu::build / menu::handle
}

void manage_session(ManagedState&) {
  // capture state: actions::Session
}

Services desktop_services(shell::GtkShell& shell, autostart::LoginItem& login_item,
                          const std::shared_ptr<updater::Host>& update_host) {
  Services services;
  services.locate = [] { return settings::locate(); };
  services.login_item = &login_item;
  services.reset_grants = [](std::string_view identifier) {
    permission::platform::X11Permissions().reset_grants(identifier);
  };
  services.init_notifications = [] { notify::platform::init(); };
  services.show_welcome = [](const shell::App& app) { return windows::show_welcome(app); };
  services.create_tray = [](const shell::App&, const settings::Hotkeys&) -> Result<void> {
    // status-bar item: tray::create
    return {};
  };
  (void)shell;
  services.start_update_watch = [update_host](const shell::App&) { return updater::watch(*update_host); };
  services.apply_hotkeys = [](const shell::App& app, const settings::Hotkeys& hotkeys) {
    return hotkeys::apply(app, hotkeys);
  };
  services.open_file = [](const shell::App&, const std::string&) -> Result<void> {
    // opening a file: actions::open_file
    return {};
  };
  return services;
}

Result<void> define_commands(commands::Dispatcher& dispatcher, shell::GtkShell& shell, autostart::LoginItem&,
                             const std::shared_ptr<updater::Host>& update_host) {
  if (auto defined = updater::define_check_commands(dispatcher, update_host); !defined) return defined;
  // No installation while a recording is prepared or runs: the restart would end it.
  update_host->recording_active = [&shell] {
    auto session = shell.state().try_get<actions::Session>();
    return session && session->recording.with([](const auto& recording) { return recording.has_value(); });
  };
  if (auto defined = updater::define_install_command(dispatcher, update_host); !defined) return defined;
  // the overlay's three commands: overlay_info, overlay_ready, overlay_finish
  if (auto defined = actions::define_overlay_commands(dispatcher); !defined) return defined;
  actions::warm_overlays(shell::App(shell));
  return {};
}

void shut_down(shell::GtkShell&) {
  windows::wait_for_bring_to_front();  // their threads hold the shell
}

}  // namespace dornak::app
