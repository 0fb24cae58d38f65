// Binding the settings' hot keys to actions: registration order, failure texts, suspend and
// resume, and what a key event starts, against a fake service.
#include <gtest/gtest.h>

#include "core/log.h"
#include "hotkeys/fake_service.h"
#include "hotkeys/hotkeys.h"
#include "shell/fake_shell.h"

namespace dornak::hotkeys {
namespace {

using actions::Action;

// Runs each test against a FakeService put in place before the test body, so that apply never
// opens an X display. The runner only records the action it is given, and the log sink collects
// warnings as target, space, message. Tests drive apply, suspend and resume through app, press
// keys with service->send and then compare runs, attempts and warnings.
class HotkeysTest : public ::testing::Test {
 protected:
  HotkeysTest() {
    install(app, service, [this](const shell::App&, Action action) { runs.push_back(action); });
    logging::set_sink([this](const logging::Record& r) {
      if (r.level == logging::Level::Warn) warnings.push_back(std::string(r.target) + " " + std::string(r.message));
    });
  }
  // The sink captures this, so it must be gone before the fixture is.
  ~HotkeysTest() override { logging::set_sink(nullptr); }

  // A default-constructed Hotkeys carries six accelerators, so tests that want only a few keys
  // start from here and set their own. One nullopt for each field, ten in all.
  static settings::Hotkeys none() {
    return {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
            std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  }

  shell::FakeShell shell;
  shell::App app{shell};
  std::shared_ptr<FakeService> service = std::make_shared<FakeService>();
  std::vector<Action> runs;
  std::vector<std::string> warnings;
};

TEST_F(HotkeysTest, DefaultsRegisterSixInBindingOrder) {
  EXPECT_EQ(apply(app, settings::Hotkeys{}), std::vector<std::string>{});
  // attempts also holds refused calls, so this proves the order of the calls and that none was
  // made for the four unset fields.
  EXPECT_EQ(service->attempts, (std::vector<std::string>{"CmdOrCtrl+Shift+1", "CmdOrCtrl+Shift+2",
                                                         "Control+Alt+CmdOrCtrl+T", "Control+Alt+CmdOrCtrl+O",
                                                         "Control+Alt+CmdOrCtrl+R", "Control+Alt+CmdOrCtrl+F"}));
  EXPECT_EQ(bindings(settings::Hotkeys{}).front(), (Binding{Action::CaptureFullscreen, "CmdOrCtrl+Shift+1"}));
  // showApp comes last in the binding order but is unset by default, so the last binding is
  // recordFullscreen.
  EXPECT_EQ(bindings(settings::Hotkeys{}).back(), (Binding{Action::RecordFullscreen, "Control+Alt+CmdOrCtrl+F"}));
}

TEST_F(HotkeysTest, EveryFieldHasItsActionAndAllNullRegistersNothing) {
  // F1 to F10 fill the settings fields by position, so a field tied to the wrong action shows up
  // below as a key out of sequence.
  settings::Hotkeys all{"F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10"};
  const std::vector<Binding> expected = {{Action::CaptureFullscreen, "F1"}, {Action::CaptureArea, "F2"},
                                         {Action::CaptureAreaT3, "F3"},     {Action::CaptureRepeatArea, "F4"},
                                         {Action::CaptureAnyWindow, "F5"},  {Action::CaptureActiveWindow, "F6"},
                                         {Action::RecognizeText, "F7"},     {Action::RecordArea, "F8"},
                                         {Action::RecordFullscreen, "F9"},  {Action::ShowApp, "F10"}};
  EXPECT_EQ(bindings(all), expected);

  apply(app, all);
  EXPECT_EQ(apply(app, none()), std::vector<std::string>{});
  EXPECT_EQ(service->unregister_calls, 2);
  EXPECT_TRUE(service->registered().empty());
}

TEST_F(HotkeysTest, RefusalsAreReportedInBindingOrderAndTheRestRegistered) {
  settings::Hotkeys hotkeys = none();
  hotkeys.fullscreen = "Control+F1";
  hotkeys.area = "Control+Blah";        // unparseable, in the middle
  hotkeys.t3_area = "";                 // an empty string is passed on as it stands
  hotkeys.ocr = "Ctrl+F1";              // the same combination as fullscreen
  hotkeys.record = "Control+Shift+F5";  // held by another program
  hotkeys.show_app = "Super+KeyE";
  // The length 10 is the eight characters of "Control+" and two control characters; without it the
  // string would end at the NUL.
  hotkeys.record_fullscreen = std::string("Control+\0\x01", 10);  // shown escaped, not cut at the NUL
  // The fake compares labels, not the stored spelling: Control+Shift+F5 is looked up as
  // Strg+Umschalt+F5.
  service->taken = {"Strg+Umschalt+F5"};

  // Five of the seven set fields fail. Ctrl+F1 does so because fullscreen, earlier in the binding
  // order, already holds the same label.
  EXPECT_EQ(apply(app, hotkeys), (std::vector<std::string>{
                                     "Control+Blah: Unbekannte Taste `Blah`",
                                     ": Leeres Kürzel",
                                     "Ctrl+F1: Kürzel ist bereits vergeben",
                                     "Control+Shift+F5: Kürzel wird schon von einem anderen Programm verwendet",
                                     "Control+\\u0000\\u0001: Unbekannte Taste `\\u0000\\u0001`",
                                 }));
  auto registered = service->registered();
  // registered() walks a map keyed by label, so the result is sorted before it is compared.
  std::sort(registered.begin(), registered.end());
  EXPECT_EQ(registered, (std::vector<std::string>{"Control+F1", "Super+KeyE"}));
}

TEST_F(HotkeysTest, PressStartsTheActionOnceAndReleaseNothing) {
  apply(app, settings::Hotkeys{});
  ASSERT_TRUE(service->send("CmdOrCtrl+Shift+2", KeyState::Pressed));
  // send returns true when it found a shortcut, so the release did reach the handler and was
  // ignored there.
  ASSERT_TRUE(service->send("CmdOrCtrl+Shift+2", KeyState::Released));
  ASSERT_TRUE(service->send("Control+Alt+CmdOrCtrl+T", KeyState::Pressed));
  EXPECT_EQ(runs, (std::vector<Action>{Action::CaptureArea, Action::CaptureAreaT3}));
}

TEST_F(HotkeysTest, SuspendAndResumeAreSafeTwice) {
  shell.state().manage(std::make_shared<settings::Store>("/nonexistent/settings.json", settings::Settings{}));
  apply(app, settings::Hotkeys{});
  suspend(app);
  suspend(app);
  EXPECT_FALSE(service->send("CmdOrCtrl+Shift+1", KeyState::Pressed));
  EXPECT_TRUE(runs.empty());

  EXPECT_EQ(resume(app), std::vector<std::string>{});
  // A second resume is a full apply again; the set stays at six because apply unregisters before
  // it registers.
  EXPECT_EQ(resume(app), std::vector<std::string>{});
  EXPECT_EQ(service->registered().size(), 6u);
  ASSERT_TRUE(service->send("CmdOrCtrl+Shift+1", KeyState::Pressed));
  EXPECT_EQ(runs, (std::vector<Action>{Action::CaptureFullscreen}));
  EXPECT_EQ(last_applied(app), settings::Hotkeys{});
}

TEST_F(HotkeysTest, ResumeTakesTheStoredSettingsNotTheLastApplied) {
  settings::Settings stored;
  stored.hotkeys = none();
  stored.hotkeys.show_app = "Control+Alt+KeyD";
  shell.state().manage(std::make_shared<settings::Store>("/nonexistent/settings.json", stored));
  // Six defaults are applied while the store holds one other key, so the result tells the two
  // sources apart.
  apply(app, settings::Hotkeys{});
  suspend(app);
  resume(app);
  EXPECT_EQ(service->registered(), std::vector<std::string>{"Control+Alt+KeyD"});
}

TEST_F(HotkeysTest, ResumeIfSuspendedOnlyAfterASuspendNotYetUndone) {
  shell.state().manage(std::make_shared<settings::Store>("/nonexistent/settings.json", settings::Settings{}));
  resume_if_suspended(app);  // never applied, never suspended
  EXPECT_TRUE(service->attempts.empty());

  apply(app, settings::Hotkeys{});
  resume_if_suspended(app);  // applied and running: nothing to do
  EXPECT_EQ(service->attempts.size(), 6u);

  suspend(app);
  resume_if_suspended(app);
  EXPECT_EQ(service->registered().size(), 6u);
  // Six attempts from apply and six from the resume.
  EXPECT_EQ(service->attempts.size(), 12u);
  resume_if_suspended(app);  // resumed already
  EXPECT_EQ(service->attempts.size(), 12u);

  // A suspension that the recorder ended itself leaves nothing to do either.
  suspend(app);
  resume(app);
  resume_if_suspended(app);
  // Twelve so far and six from the explicit resume; 24 would mean that resume_if_suspended had
  // applied once more.
  EXPECT_EQ(service->attempts.size(), 18u);
  EXPECT_TRUE(warnings.empty());
}

TEST_F(HotkeysTest, FailedUnregisterIsLoggedAndApplyGoesOn) {
  service->unregister_error = "Verbindung verloren";
  EXPECT_EQ(apply(app, settings::Hotkeys{}), std::vector<std::string>{});
  suspend(app);
  // One warning from apply and one from suspend; neither shows in what apply returns, which lists
  // accelerators only.
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          "tarnwick_lib::hotkeys Kürzel konnten nicht gelöst werden: Verbindung verloren",
                          "tarnwick_lib::hotkeys Kürzel konnten nicht gelöst werden: Verbindung verloren"}));
  EXPECT_EQ(service->registered().size(), 0u);  // the fake drops them as it fails
  EXPECT_EQ(service->attempts.size(), 6u);
}

TEST(HotkeysWithoutService, EverySetAcceleratorFails) {
  shell::FakeShell shell;
  shell::App app{shell};
  // A null install still counts as installed, so apply reports failures instead of opening X11.
  install(app, nullptr);
  settings::Hotkeys hotkeys;
  const auto failures = apply(app, hotkeys);
  ASSERT_EQ(failures.size(), 6u);
  EXPECT_EQ(failures[0], "CmdOrCtrl+Shift+1: Der Dienst für globale Kürzel läuft nicht");
  suspend(app);  // nothing to take away, and no crash
}

}  // namespace
}  // namespace dornak::hotkeys
