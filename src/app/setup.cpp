// The start-up steps, in their order.
#include "app/setup.h"

#include <sys/stat.h>

#include "app/pending_files.h"
#include "config/identity.h"
#include "core/log.h"

namespace dornak::app {

namespace {

constexpr std::string_view kLogTarget = logging::kAppTarget;

bool metadata_readable(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// No Dock entry until a regular window is shown.
void become_accessory(const shell::App& app) { app.shell().set_activation_policy(shell::ActivationPolicy::Accessory); }

// After a migration the login item follows the taken-over setting, unless it is already on.
void carry_over_login_item(const Services& services, bool migrated, const settings::Settings& copy) {
  if (!migrated || !copy.launch_at_login || services.login_item == nullptr) return;
  if (services.login_item->enabled()) return;
  if (auto set = services.login_item->set_enabled(true); !set) {
    logging::warn(kLogTarget, "Autostart nicht übernommen: {}", set.error());
  }
}

struct Duties {
  bool first_run = false;
};

// The welcome and the reset of the privacy grants, each once; saved when either was due.
Duties one_time_duties(const Services& services, settings::Store& store, settings::Settings copy) {
  Duties duties;
  duties.first_run = !copy.welcome_shown;
  copy.welcome_shown = true;
  const bool reset_due = copy.permission_epoch == 0;
  if (reset_due) {
    if (services.reset_grants) services.reset_grants(config::kIdentifier);
    copy.permission_epoch = 1;
  }
  if (duties.first_run || reset_due) {
    if (auto saved = store.set(std::move(copy)); !saved) {
      logging::warn(kLogTarget, "Einstellungen nicht gespeichert: {}", saved.error());
    }
  }
  return duties;
}

void register_hotkeys(const shell::App& app, const Services& services, const settings::Hotkeys& hotkeys) {
  if (!services.apply_hotkeys) return;
  for (const std::string& failure : services.apply_hotkeys(app, hotkeys)) {
    logging::warn(kLogTarget, "Kürzel nicht verfügbar: {}", failure);
  }
}

void open_pending_files(const shell::App& app, const Services& services) {
  auto pending = app.managed<PendingFiles>();
  if (!pending) return;
  for (const std::string& path : pending->take()) open_file(app, services, path);
}

}  // namespace

bool migrates(const settings::Location& location) {
  return !metadata_readable(location.current) && location.legacy && metadata_readable(*location.legacy);
}

void open_file(const shell::App& app, const Services& services, const std::string& path) {
  if (!services.open_file) return;
  if (auto opened = services.open_file(app, path); !opened) logging::error(kLogTarget, "{}", opened.error());
}

Result<void> setup(const shell::App& app, const Services& services) {
  // 1. A status-bar application.
  become_accessory(app);

  // 2.-4. The settings' places, and whether this start migrates.
  auto location = services.locate ? services.locate() : std::nullopt;
  if (!location) return fail("kein Konfigurationsordner für die Einstellungen (HOME nicht gesetzt)");
  const bool migrated = migrates(*location);

  // 5.-6. Load (never fails) and copy.
  auto store = std::make_shared<settings::Store>(settings::Store::load(location->current, location->legacy));
  const settings::Settings copy = store->get();

  // 7. The login item of a migrated setting.
  carry_over_login_item(services, migrated, copy);

  // 8. The hot keys as loaded, for the status-bar menu and the registration.
  const settings::Hotkeys hotkeys = copy.hotkeys;

  // 9. Welcome and grants, once.
  const Duties duties = one_time_duties(services, *store, copy);

  // 10. From here on the commands, the update watch and the actions find the store.
  app.state().manage(store);

  // 11. Notifications.
  if (services.init_notifications) services.init_notifications();

  // 12. The welcome, on the first run.
  if (duties.first_run && services.show_welcome) {
    if (auto shown = services.show_welcome(app); !shown) return fail(shown.error());
  }

  // 13. The status-bar item.
  if (services.create_tray) {
    if (auto created = services.create_tray(app, hotkeys); !created) return fail(created.error());
  }

  // 14. The update watch (its first check comes 20 seconds later).
  if (services.start_update_watch) {
    if (auto watching = services.start_update_watch(app); !watching) return fail(watching.error());
  }

  // 15. The hot keys.
  register_hotkeys(app, services, hotkeys);

  // 16. What arrived while starting, in order.
  open_pending_files(app, services);
  return {};
}

}  // namespace dornak::app
