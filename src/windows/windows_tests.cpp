// The windows against the fake shell: what each window is built with and when, presenting,
// the activation policy after the show and hide sequences that matter, the queued closes, and
// bringing the application to the front.
#include "windows/windows.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "core/log.h"
#include "shell/fake_shell.h"
#include "windows/floating.h"

namespace dornak::windows {
namespace {

using shell::ActivationPolicy;
using shell::FakeShell;
using shell::WindowOptions;

class Windows : public ::testing::Test {
 public:
  Windows() {
    // A window manager that gives the focus at once; the tests of bringing to the front turn it off.
    shell_.set_app_active(true);
    shell_.set_activation_policy(ActivationPolicy::Accessory);  // as after start-up
    logging::set_sink([this](const logging::Record& r) {
      std::lock_guard lock(mutex_);
      logs_.push_back(std::string(r.target) + "|" + std::string(r.message));
    });
  }
  ~Windows() override {
    EXPECT_TRUE(wait_for_bring_to_front());
    logging::set_sink(nullptr);
  }

  std::vector<std::string> logs() {
    std::lock_guard lock(mutex_);
    return logs_;
  }
  bool visible(std::string_view label) {
    auto shown = shell_.is_visible(label);
    return shown && *shown;
  }
  ActivationPolicy policy() const { return shell_.activation_policy(); }

  FakeShell shell_;
  shell::App app_{shell_};
  std::mutex mutex_;
  std::vector<std::string> logs_;
};

WindowOptions regular(std::string title, double width, double height) {
  WindowOptions o;
  o.title = std::move(title);
  o.size = {width, height};
  o.centered = true;
  o.hidden = true;
  o.dark = true;
  return o;
}

TEST_F(Windows, EachRegularWindowIsBuiltWithItsPropertiesAndPresented) {
  WindowOptions editor = regular("Dornak", 1100, 720);
  editor.min_size = geometry::Size{560, 360};
  WindowOptions welcome = regular("Willkommen bei Dornak", 520, 500);
  welcome.resizable = welcome.minimizable = welcome.maximizable = false;
  WindowOptions settings = regular("Einstellungen", 820, 580);
  settings.resizable = settings.minimizable = false;
  WindowOptions permission = regular("Bildschirmaufnahme erlauben", 460, 360);
  permission.resizable = permission.minimizable = false;

  struct Case {
    std::string label;
    std::function<Result<void>(const shell::App&)> show;
    WindowOptions options;
  };
  const std::vector<Case> cases{
      {"editor", [](const shell::App& a) { return show_editor(a, false).map([](auto&&) {}); }, editor},
      {"welcome", show_welcome, welcome},
      {"settings", [](const shell::App& a) { return show_settings(a, std::nullopt); }, settings},
      {"permission", show_permission, permission},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FakeShell shell;
    shell.set_app_active(true);
    shell.set_activation_policy(ActivationPolicy::Accessory);
    shell::App app(shell);
    ASSERT_TRUE(c.show(app));
    EXPECT_EQ(shell.labels(), std::vector<std::string>{c.label});
    EXPECT_EQ(shell.window_options(c.label), c.options);
    EXPECT_TRUE(*shell.is_visible(c.label));
    EXPECT_EQ(shell.focused(), c.label);
    EXPECT_EQ(shell.activation_policy(), ActivationPolicy::Regular);
    EXPECT_TRUE(wait_for_bring_to_front());
    shell.fake_main_thread().drain();
    EXPECT_EQ(shell.activations(), 1);

    // Shown again after a hide: the same window, presented as it is.
    ASSERT_TRUE(shell.hide(c.label));
    ASSERT_TRUE(c.show(app));
    EXPECT_EQ(shell.labels(), std::vector<std::string>{c.label});
    EXPECT_EQ(shell.window_options(c.label), c.options);
    EXPECT_TRUE(*shell.is_visible(c.label));
    EXPECT_TRUE(wait_for_bring_to_front());
  }
}

TEST_F(Windows, EditorIsUnminimisedAndItsAlwaysOnTopFollowsEveryCall) {
  auto shown = show_editor(app_, true);
  ASSERT_TRUE(shown);
  EXPECT_EQ(*shown, "editor");
  EXPECT_TRUE(shell_.window_options("editor")->always_on_top);

  ASSERT_TRUE(shell_.hide("editor"));
  shell_.minimize("editor");
  ASSERT_TRUE(show_editor(app_, false));
  EXPECT_FALSE(shell_.window("editor")->minimized);
  EXPECT_TRUE(visible("editor"));
  EXPECT_EQ(shell_.focused(), "editor");
  EXPECT_FALSE(shell_.window_options("editor")->always_on_top);
  ASSERT_TRUE(show_editor(app_, true));
  EXPECT_TRUE(shell_.window_options("editor")->always_on_top);
}

TEST_F(Windows, SettingsTabGoesByEventToAnOpenWindowAndByQueryToANewOne) {
  // A new window starts on the tab through its page; nothing is sent.
  ASSERT_TRUE(show_settings(app_, "updates"));
  EXPECT_EQ(shell_.window_options("settings")->query, "tab=updates");
  EXPECT_TRUE(shell_.emitted().empty());
  EXPECT_EQ(shell_.focused(), "settings");

  // The open window, hidden meanwhile, switches by the event and is not built again.
  ASSERT_TRUE(shell_.hide("settings"));
  ASSERT_TRUE(show_settings(app_, "hotkeys"));
  ASSERT_EQ(shell_.emitted().size(), 1u);
  EXPECT_EQ(shell_.emitted()[0].target, "settings");
  EXPECT_EQ(shell_.emitted()[0].event, "settings-tab");
  EXPECT_EQ(shell_.emitted()[0].payload, json::Json("hotkeys"));
  EXPECT_EQ(shell_.window_options("settings")->query, "tab=updates");
  EXPECT_TRUE(visible("settings"));

  // Without a tab: no event, and a new window has no query.
  ASSERT_TRUE(show_settings(app_, std::nullopt));
  EXPECT_EQ(shell_.emitted().size(), 1u);
  ASSERT_TRUE(shell_.destroy("settings"));
  ASSERT_TRUE(show_settings(app_, std::nullopt));
  EXPECT_EQ(shell_.window_options("settings")->query, "");
}

TEST_F(Windows, PolicyFollowsTheVisibleRegularWindows) {
  using Step = std::function<void(Windows&)>;
  auto show = [](auto fn) -> Step { return [fn](Windows& t) { ASSERT_TRUE(fn(t.app_)); }; };
  auto hide_closing = [](std::string label) -> Step {
    return [label](Windows& t) {
      ASSERT_TRUE(t.shell_.hide(label));
      ASSERT_TRUE(update_dock(t.app_, label));
    };
  };
  auto dock_naming = [](std::optional<std::string> label) -> Step {
    return [label](Windows& t) { ASSERT_TRUE(update_dock(t.app_, label)); };
  };
  auto destroy_closing = [](std::string label) -> Step {
    return [label](Windows& t) {
      ASSERT_TRUE(t.shell_.destroy(label));
      ASSERT_TRUE(update_dock(t.app_, label));
    };
  };
  auto other = [](std::string label, bool hidden) -> Step {
    return [label, hidden](Windows& t) {
      WindowOptions o;
      o.hidden = hidden;
      ASSERT_TRUE(t.shell_.create_window(label, o));
    };
  };
  auto pin = [](std::uint32_t id) -> Step {
    return [id](Windows& t) { ASSERT_TRUE(open_pin(t.app_, id, {10, 20, 300, 200})); };
  };
  auto editor = [](const shell::App& a) { return show_editor(a, false).map([](auto&&) {}); };
  auto settings = [](const shell::App& a) { return show_settings(a, std::nullopt); };

  struct Case {
    std::string name;
    std::vector<std::pair<Step, ActivationPolicy>> steps;
  };
  const auto R = ActivationPolicy::Regular;
  const auto A = ActivationPolicy::Accessory;
  const std::vector<Case> cases{
      {"no windows", {{dock_naming(std::nullopt), A}}},
      {"editor shown then closed", {{show(editor), R}, {hide_closing("editor"), A}}},
      {"one of two closed",
       {{show(editor), R}, {show(settings), R}, {hide_closing("settings"), R}, {hide_closing("editor"), A}}},
      // The closing window is left out even while it still counts as visible.
      {"the only visible one named", {{show(settings), R}, {dock_naming("settings"), A}}},
      {"a hidden regular window",
       {{show(show_permission), R}, {hide_closing("permission"), A}, {dock_naming(std::nullopt), A}}},
      {"welcome destroyed", {{show(show_welcome), R}, {destroy_closing("welcome"), A}}},
      {"only pins and a thumbnail",
       {{pin(1), A}, {other("thumbnail", false), A}, {other("overlay-1", false), A}, {dock_naming(std::nullopt), A}}},
      {"a pin closes beside the editor", {{show(editor), R}, {pin(2), R}, {destroy_closing("pin-2"), R}}},
      {"a regular window shown without presenting", {{other("welcome", false), A}, {dock_naming("pin-3"), R}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh fixture for each case.
    struct Holder : Windows {
      void TestBody() override {}
    } holder;
    int i = 0;
    for (const auto& [step, expected] : c.steps) {
      SCOPED_TRACE(i++);
      step(holder);
      EXPECT_EQ(holder.policy(), expected);
    }
  }
}

TEST_F(Windows, PinIsBuiltVisibleAtItsRectangleWithoutPresenting) {
  ASSERT_TRUE(open_pin(app_, 7, {40, 60, 320, 180.5}));
  WindowOptions expected;
  expected.title = "Pin";
  expected.size = {320, 180.5};
  expected.position = geometry::Point{40, 60};
  expected.decorations = false;
  expected.transparent = true;
  expected.always_on_top = true;
  expected.all_workspaces = true;
  expected.kind = shell::WindowKind::Utility;
  expected.skip_taskbar = true;
  EXPECT_EQ(shell_.window_options("pin-7"), expected);
  EXPECT_TRUE(visible("pin-7"));
  EXPECT_EQ(policy(), ActivationPolicy::Accessory);
  EXPECT_TRUE(wait_for_bring_to_front());
  EXPECT_EQ(shell_.activations(), 0);

  // A second pin of the same shot: the shell's error, the first pin untouched.
  auto again = open_pin(app_, 7, {0, 0, 10, 10});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "Ein Fenster mit der Bezeichnung `pin-7` gibt es bereits");
  EXPECT_EQ(shell_.window_options("pin-7")->size, (geometry::Size{320, 180.5}));
}

// What a window manager and a panel go by: no floating window is an application window of the task
// bar or the pager, and each has the type and the focus its use wants.
TEST(FloatingWindows, StayOutOfTheTaskBarWithTheirKindAndFocus) {
  const capture::Rect rect{10, 20, 300, 200};
  const struct {
    const char* name;
    WindowOptions options;
    shell::WindowKind kind;
    bool always_on_top, takes_focus, transparent;
  } cases[] = {
      {"overlay", overlay_options(rect), shell::WindowKind::Normal, false, true, false},
      {"pin", pin_options(rect), shell::WindowKind::Utility, true, true, true},
      {"thumbnail", thumbnail_options(rect), shell::WindowKind::Utility, true, false, true},
      {"frame", recording_frame_options(rect, {4, 4, 292, 192}), shell::WindowKind::Notification, true, false, true},
      {"bar", recording_bar_options({10, 20, 230, 48}), shell::WindowKind::Utility, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(c.options.skip_taskbar);
    EXPECT_FALSE(c.options.decorations);
    EXPECT_TRUE(c.options.all_workspaces);
    EXPECT_EQ(c.options.kind, c.kind);
    EXPECT_EQ(c.options.always_on_top, c.always_on_top);
    EXPECT_EQ(c.options.focusable && c.options.focus_on_show, c.takes_focus);
    EXPECT_EQ(c.options.transparent, c.transparent);
    EXPECT_EQ(c.options.position, (geometry::Point{10, 20}));
  }
  // The thumbnail's card and the bar's pill, for a window that cannot be blended with the desktop.
  EXPECT_EQ(thumbnail_options(rect).painted, (shell::PaintedShape{0, 10}));
  EXPECT_EQ(recording_bar_options({0, 0, 230, 48}).painted, (shell::PaintedShape{4, 20}));
}

TEST_F(Windows, OverlayAndRecordingWindowsEndThroughTheQueue) {
  for (const char* label : {"overlay-1", "overlay-2", "recording-bar", "editor", "pin-3"}) {
    ASSERT_TRUE(shell_.create_window(label, {}));
  }
  close_overlays(app_);
  close_recording(app_);
  // Queued, also on the main thread: the windows are still there when the calls return.
  EXPECT_EQ(shell_.labels().size(), 5u);
  shell_.fake_main_thread().drain();
  EXPECT_EQ(shell_.labels(), (std::vector<std::string>{"editor", "pin-3"}));
  // Nothing left to close: nothing happens, nothing is logged.
  close_overlays(app_);
  close_recording(app_);
  EXPECT_EQ(shell_.fake_main_thread().drain(), 0);
  EXPECT_TRUE(logs().empty());

  // After the loop has ended (the program quits during a recording), the shell ends its windows
  // itself: closing them asks nothing and says nothing.
  for (const char* label : {"overlay-5", "overlay-6", "recording-frame", "recording-bar"}) {
    ASSERT_TRUE(shell_.create_window(label, {}));
  }
  shell_.fake_main_thread().shut_down();
  close_overlays(app_);
  close_recording(app_);
  EXPECT_TRUE(logs().empty()) << logs().front();
}

TEST_F(Windows, OverlayIsRaisedByATaskAfterTheCall) {
  ASSERT_TRUE(shell_.create_window("overlay-1", {}));
  ASSERT_TRUE(raise_above_menu_bar(app_, "overlay-1"));
  EXPECT_FALSE(shell_.window("overlay-1")->raised_above_all);
  ASSERT_TRUE(raise_above_menu_bar(app_, "overlay-gone"));
  EXPECT_EQ(shell_.fake_main_thread().drain(), 2);
  EXPECT_TRUE(shell_.window("overlay-1")->raised_above_all);
  EXPECT_TRUE(logs().empty());

  shell_.fake_main_thread().shut_down();
  auto refused = raise_above_menu_bar(app_, "overlay-1");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Die Ereignisschleife läuft nicht mehr");
}

// Drains the fake loop as the real one would run until the threads of bringing to the front end.
std::chrono::milliseconds run_until_front_threads_end(FakeShell& shell) {
  const auto start = std::chrono::steady_clock::now();
  while (!wait_for_bring_to_front(std::chrono::milliseconds(5))) shell.fake_main_thread().drain();
  shell.fake_main_thread().drain();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

TEST_F(Windows, BringingToTheFrontInsistsOnceWhenTheApplicationStaysBehind) {
  // Comes to the front at the first request: no insisting.
  shell_.set_app_active(false);
  bring_app_to_front(app_);
  const auto quick = run_until_front_threads_end(shell_);
  EXPECT_EQ(shell_.activations(), 1);
  EXPECT_EQ(shell_.insisted_activations(), 0);
  EXPECT_LT(quick, kFrontGiveUp);

  // Refused: one insisting request, once the give-up time has passed.
  shell_.set_app_active(false);
  shell_.refuse_activation(true);
  bring_app_to_front(app_);
  const auto slow = run_until_front_threads_end(shell_);
  EXPECT_EQ(shell_.activations(), 2);
  EXPECT_EQ(shell_.insisted_activations(), 1);
  EXPECT_GE(slow, kFrontGiveUp);
  EXPECT_LT(slow, kFrontGiveUp + std::chrono::milliseconds(500));
  EXPECT_TRUE(logs().empty());

  // The loop has ended meanwhile: the insisting request cannot go out.
  shell_.set_app_active(false);
  shell_.fake_main_thread().shut_down();
  bring_app_to_front(app_);
  ASSERT_TRUE(wait_for_bring_to_front());
  EXPECT_EQ(logs(), std::vector<std::string>{
                        "tarnwick_lib::windows|App nicht nach vorn geholt: Die Ereignisschleife läuft nicht mehr"});
}

TEST_F(Windows, FromAWorkerThreadBuildingWaitsAndPropertiesArePosted) {
  // Building waits for the main thread, which the test plays.
  Result<std::string> shown = fail("not run");
  std::atomic<bool> done = false;
  std::thread worker([&] {
    shown = show_editor(app_, true);
    done = true;
  });
  while (!done) shell_.fake_main_thread().drain();
  worker.join();
  ASSERT_TRUE(shown);
  shell_.fake_main_thread().drain();
  EXPECT_TRUE(visible("editor"));
  EXPECT_EQ(shell_.focused(), "editor");
  EXPECT_TRUE(shell_.window_options("editor")->always_on_top);
  EXPECT_EQ(policy(), ActivationPolicy::Regular);

  // Presenting an existing window from a worker returns without the main thread.
  ASSERT_TRUE(shell_.hide("editor"));
  std::thread([&] { EXPECT_TRUE(present(app_, "editor")); }).join();
  EXPECT_FALSE(visible("editor"));
  shell_.fake_main_thread().drain();
  EXPECT_TRUE(visible("editor"));
}

TEST_F(Windows, PresentingAnUnknownWindowFailsWithTheShellsError) {
  auto presented = present(app_, "nowhere");
  ASSERT_FALSE(presented);
  EXPECT_EQ(presented.error(), "Kein Fenster mit der Bezeichnung `nowhere`");
  EXPECT_TRUE(wait_for_bring_to_front());
  EXPECT_EQ(shell_.activations(), 0);
}

}  // namespace
}  // namespace dornak::windows
