// The start-up against fakes: the one-time duties in their combinations, the login item after a
// migration, the order of the steps, and the files that arrive while starting.
#include <gtest/gtest.h>

#include <fstream>

#include "app/events.h"
#include "app/pending_files.h"
#include "app/setup.h"
#include "autostart/autostart.h"
#include "core/log.h"
#include "settings/settings.h"
#include "shell/fake_shell.h"
#include "shots/shots.h"
#include "support/scratch.h"

namespace dornak::app {
namespace {

namespace fs = std::filesystem;
using settings::Settings;

using dornak::testing::read_file;
using dornak::testing::write_file;

// Builds the text with the settings module's own writer, so a row in the tables below can stand
// for a current or a legacy file. Fields not named here keep the defaults of `Settings`.
std::string settings_text(bool welcome_shown, std::uint32_t epoch, bool launch_at_login = false) {
  Settings s;
  s.welcome_shown = welcome_shown;
  s.permission_epoch = epoch;
  s.launch_at_login = launch_at_login;
  return settings::file_text(s);
}

// Start-up with every module faked; each step leaves its name in `steps`.
struct Harness {
  // The order of the members matters: `app` is built on `shell`, and `current` and `legacy` are
  // derived from `dir`, so `dir` and `shell` have to come first.
  dornak::testing::ScratchDir dir{"dornak-setup"};
  shell::FakeShell shell;
  shell::App app{shell};
  autostart::FakeLoginItem login_item;
  std::vector<std::string> steps;
  std::vector<std::string> resets;
  std::vector<std::string> hotkey_failures;
  std::optional<std::string> welcome_error, tray_error;
  std::vector<std::string> warnings;
  fs::path current = dir.path() / "config" / "org.dornak.Dornak" / "settings.json";
  fs::path legacy = dir.path() / "config" / "org.dornak.snapshots" / "settings.json";

  Harness() {
    // The sink writes into this harness through `this`, so the destructor has to take it out
    // again. Errors land in `warnings` too, which is how the test of a failed opening finds its
    // text there.
    logging::set_sink([this](const logging::Record& r) {
      if (r.level == logging::Level::Warn || r.level == logging::Level::Error) warnings.emplace_back(r.message);
    });
    // `setup` manages the settings store itself but expects the pending files to be managed
    // already; without them it would open nothing at its last step.
    shell.state().manage(std::make_shared<PendingFiles>());
  }
  ~Harness() { logging::set_sink(nullptr); }

  // The functions hold `this`, so the returned services must not outlive the harness.
  Services services() {
    Services s;
    s.locate = [this] { return settings::Location{current, legacy}; };
    s.login_item = &login_item;
    // Does not go through `note`: the reset belongs to the one-time duties, which run before the
    // store is managed, so its name would get the suffix.
    s.reset_grants = [this](std::string_view id) {
      resets.emplace_back(id);
      steps.push_back("reset");
    };
    // Checks the order indirectly: a step that runs before `setup` has managed the store gets a
    // suffix, and the plain names expected by the tests no longer match.
    auto note = [this](const std::string& step) {
      steps.push_back(app.managed<settings::Store>() ? step : step + " (ohne Einstellungen)");
    };
    s.init_notifications = [note] { note("notify"); };
    s.show_welcome = [this, note](const shell::App&) -> Result<void> {
      note("welcome");
      if (welcome_error) return fail(*welcome_error);
      return {};
    };
    s.create_tray = [this, note](const shell::App&, const settings::Hotkeys&) -> Result<void> {
      note("tray");
      if (tray_error) return fail(*tray_error);
      return {};
    };
    s.start_update_watch = [note](const shell::App&) -> Result<void> {
      note("watch");
      return {};
    };
    s.apply_hotkeys = [this, note](const shell::App&, const settings::Hotkeys&) {
      note("hotkeys");
      return hotkey_failures;
    };
    // A path ending in ".kaputt" stands for a file that cannot be decoded; other paths open.
    s.open_file = [this](const shell::App&, const std::string& path) -> Result<void> {
      steps.push_back("open " + path);
      if (path.ends_with(".kaputt")) return fail("Datei ist kein lesbares Bild");
      return {};
    };
    return s;
  }

  // Reads the store that `setup` manages, so it may be called only after a start-up that got that
  // far.
  Settings stored() { return app.managed<settings::Store>()->get(); }
};

// Each row prepares the files and the login item, runs one whole start-up on a fresh harness and
// compares the welcome, the reset, the file on disk, the login item and the store in memory.
TEST(Setup, OneTimeDutiesAndMigrationTable) {
  struct Case {
    std::string name;
    std::optional<std::string> current;  // the current file's text, none: no file
    std::optional<std::string> legacy;
    bool save_fails = false;
    bool login_enabled_before = false;
    // expected
    bool welcome = false;
    bool reset = false;
    // A migration changes the file even when no one-time duty is due: with the welcome shown and
    // epoch 1, `one_time_duties` saves nothing, so the new file comes from loading.
    bool file_written = false;  // the current file changed
    bool login_set = false;     // the login item was switched on
    // These two differ from their defaults in two rows. After a failed save the store keeps the
    // old values, false and 0, so the duties stay due. An epoch of 5 is kept, because only 0 asks
    // for a reset.
    bool in_memory_welcome_shown = true;
    std::uint32_t in_memory_epoch = 1;
  };
  // In the last row the broken current file still exists, so `migrates` is false and the login
  // item stays off, although the legacy settings are loaded: neither the welcome nor the reset is
  // due.
  const std::vector<Case> cases = {
      {"erster Start", std::nullopt, std::nullopt, false, false, true, true, true, false},
      {"späterer Start", settings_text(true, 1), std::nullopt, false, false, false, false, false, false},
      {"Epoche 5 ohne Willkommen", settings_text(false, 5), std::nullopt, false, false, true, false, true, false, true,
       5},
      {"Willkommen gezeigt, Epoche 0", settings_text(true, 0), std::nullopt, false, false, false, true, true, false},
      {"Speichern schlägt fehl", std::nullopt, std::nullopt, true, false, true, true, false, false, false, 0},
      {"Altbestand mit Autostart", std::nullopt, settings_text(true, 1, true), false, false, false, false, true, true},
      {"Altbestand mit Autostart, schon eingetragen", std::nullopt, settings_text(true, 1, true), false, true, false,
       false, true, false},
      {"Altbestand ohne Autostart", std::nullopt, settings_text(true, 1, false), false, false, false, false, true,
       false},
      {"kaputte Datei neben Altbestand", std::string("{kaputt"), settings_text(true, 1, true), false, false, false,
       false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    if (c.save_fails) {
      // The configuration folder is a file: nothing can be written below it.
      write_file(h.dir.path() / "config" / "org.dornak.Dornak", "");
    }
    if (c.current) write_file(h.current, *c.current);
    if (c.legacy) write_file(h.legacy, *c.legacy);
    const std::string legacy_before = c.legacy ? read_file(h.legacy) : "";
    const std::string current_before = c.current ? *c.current : "";
    // Sets the state before start-up; `changes()` is expected to count only what `setup` switches,
    // hence 0 for the row that is already on.
    h.login_item.set(c.login_enabled_before);

    // Holds for the failing save as well: `one_time_duties` logs that error and start-up goes on.
    ASSERT_TRUE(setup(h.app, h.services()));

    EXPECT_EQ(std::count(h.steps.begin(), h.steps.end(), "welcome"), c.welcome ? 1 : 0);
    EXPECT_EQ(h.resets, c.reset ? std::vector<std::string>{"org.dornak.Dornak"} : std::vector<std::string>{});
    const bool exists = fs::exists(h.current);
    // `exists` is tested first so that a missing file is not read. Where no file was there before,
    // `current_before` is empty and a newly written text counts as a change.
    EXPECT_EQ(exists && read_file(h.current) != current_before, c.file_written);
    EXPECT_EQ(h.login_item.changes(), c.login_set ? 1 : 0);
    if (c.login_set) {
      EXPECT_TRUE(h.login_item.status());
    }
    EXPECT_EQ(h.stored().welcome_shown, c.in_memory_welcome_shown);
    EXPECT_EQ(h.stored().permission_epoch, c.in_memory_epoch);
    if (c.legacy) {
      EXPECT_EQ(read_file(h.legacy), legacy_before);
    }
    if (c.save_fails) {
      ASSERT_FALSE(h.warnings.empty());
      EXPECT_TRUE(h.warnings.front().starts_with("Einstellungen nicht gespeichert: ")) << h.warnings.front();
    }
    if (c.file_written && !c.save_fails) {
      // Reads the file itself rather than the store, to prove that the duties reached the disk.
      // The epoch is compared with "at least 1" because one row keeps 5.
      auto saved = settings::read(h.current);
      ASSERT_TRUE(saved);
      EXPECT_TRUE(saved->welcome_shown);
      EXPECT_GE(saved->permission_epoch, 1u);
    }
  }
}

TEST(Setup, StepsRunInOrderAndPendingFilesOpenLastInOrder) {
  Harness h;
  h.hotkey_failures = {"Ctrl+Nix: unbekannte Taste", "Ctrl+1: schon vergeben"};
  const Services services = h.services();
  // Two files arrive before the store is managed; they wait.
  for (std::string url : {"file:///tmp/a.png", "file:///tmp/b%20c.png"}) {
    // With no store managed yet, the event must leave the path in `PendingFiles` instead of
    // opening it.
    RunEvent event = Opened{{url}};
    on_run_event(h.app, services, event);
  }
  EXPECT_TRUE(std::find_if(h.steps.begin(), h.steps.end(), [](auto& s) { return s.starts_with("open"); }) ==
              h.steps.end());
  ASSERT_TRUE(setup(h.app, services));
  // No settings file exists, so this is a first run with both duties due. The names carry no
  // suffix, so the store was managed from "notify" on, and "b%20c.png" has been decoded to "b
  // c.png".
  EXPECT_EQ(h.steps, (std::vector<std::string>{"reset", "notify", "welcome", "tray", "watch", "hotkeys",
                                               "open /tmp/a.png", "open /tmp/b c.png"}));
  EXPECT_EQ(h.shell.activation_policy(), shell::ActivationPolicy::Accessory);
  // Comparing the whole list also shows that nothing else was logged as a warning, such as a
  // failed save.
  EXPECT_EQ(h.warnings, (std::vector<std::string>{"Kürzel nicht verfügbar: Ctrl+Nix: unbekannte Taste",
                                                  "Kürzel nicht verfügbar: Ctrl+1: schon vergeben"}));
  EXPECT_EQ(h.app.managed<PendingFiles>()->size(), 0u);

  // After start-up a file opens at once; a failure is logged with its text alone.
  RunEvent later = Opened{{"file:///tmp/x.kaputt"}};
  on_run_event(h.app, services, later);
  EXPECT_EQ(h.steps.back(), "open /tmp/x.kaputt");
  EXPECT_EQ(h.warnings.back(), "Datei ist kein lesbares Bild");
}

// The expected steps end with the failing one, so whatever follows it in `setup` must not have
// run.
TEST(Setup, AFailingStepEndsStartUpWithItsError) {
  struct Case {
    std::string name;
    bool welcome_fails;
    bool tray_fails;
    std::vector<std::string> steps;
  };
  const std::vector<Case> cases = {
      {"Willkommen", true, false, {"reset", "notify", "welcome"}},
      {"Statusleiste", false, true, {"reset", "notify", "welcome", "tray"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    if (c.welcome_fails) h.welcome_error = "Fenster kaputt";
    if (c.tray_fails) h.tray_error = "Fenster kaputt";
    auto result = setup(h.app, h.services());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Fenster kaputt");
    EXPECT_EQ(h.steps, c.steps);
  }

  Harness h;
  Services services = h.services();
  // Without a location `setup` returns before it loads settings, so no duty runs and no store is
  // managed.
  services.locate = [] { return std::optional<settings::Location>(); };
  EXPECT_FALSE(setup(h.app, services));
  EXPECT_TRUE(h.steps.empty());
  EXPECT_FALSE(h.app.managed<settings::Store>());
}

}  // namespace
}  // namespace dornak::app
