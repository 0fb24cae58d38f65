// The hot keys on a real X server (scripts/desktop-session.sh: Xvfb, openbox): keys typed by
// xdotool through XTest reach the bound actions exactly once, whatever the lock keys say and
// however long a key is held; nothing fires while suspended; a combination that another X
// client grabbed first is reported as not available.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "hotkeys/hotkeys.h"
#include "hotkeys/x11_service.h"
#include "shell/fake_shell.h"

namespace dornak::hotkeys {
namespace {

using namespace std::chrono_literals;
using actions::Action;

class X11Hotkeys : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    auto opened = X11Service::open(shell.main_thread());
    ASSERT_TRUE(opened) << opened.error();
    install(app, std::shared_ptr<Service>(std::move(*opened)),
            [this](const shell::App&, Action action) { fired.push_back(action); });
  }
  void TearDown() override { suspend(app); }

  // Runs xdotool and lets the key events arrive: until `expected` actions have fired (at most
  // 5 s, the machine may be busy), then a while longer, so that a second firing would show.
  std::vector<Action> type(const std::string& xdotool_args, std::size_t expected = 1) {
    fired.clear();
    EXPECT_EQ(std::system(("xdotool " + xdotool_args).c_str()), 0) << xdotool_args;
    auto pump_until = [&](std::chrono::steady_clock::time_point until, auto done) {
      while (std::chrono::steady_clock::now() < until && !done()) {
        fake_main().drain();
        std::this_thread::sleep_for(10ms);
      }
    };
    pump_until(std::chrono::steady_clock::now() + 5s, [&] { return fired.size() >= expected; });
    pump_until(std::chrono::steady_clock::now() + 400ms, [] { return false; });
    return fired;
  }
  FakeMainThread& fake_main() { return static_cast<FakeMainThread&>(shell.main_thread()); }

  shell::FakeShell shell;
  shell::App app{shell};
  std::vector<Action> fired;
};

TEST_F(X11Hotkeys, EachDefaultFiresItsActionOnce) {
  ASSERT_EQ(apply(app, settings::Hotkeys{}), std::vector<std::string>{});
  EXPECT_EQ(type("key ctrl+shift+1"), std::vector<Action>{Action::CaptureFullscreen});
  EXPECT_EQ(type("key ctrl+shift+2"), std::vector<Action>{Action::CaptureArea});
  EXPECT_EQ(type("key ctrl+alt+t"), std::vector<Action>{Action::CaptureAreaT3});
  EXPECT_EQ(type("key shift+1 ctrl+1 ctrl+shift+3", 0), std::vector<Action>{});  // not bound
}

TEST_F(X11Hotkeys, LockKeysDoNotMatter) {
  ASSERT_EQ(apply(app, settings::Hotkeys{}), std::vector<std::string>{});
  type("key Num_Lock", 0);
  EXPECT_EQ(type("key ctrl+shift+1"), std::vector<Action>{Action::CaptureFullscreen});
  type("key Caps_Lock", 0);
  EXPECT_EQ(type("key ctrl+shift+2"), std::vector<Action>{Action::CaptureArea});
  type("key Num_Lock", 0);
  EXPECT_EQ(type("key ctrl+shift+2"), std::vector<Action>{Action::CaptureArea});
  type("key Caps_Lock", 0);
}

TEST_F(X11Hotkeys, AHeldKeyFiresOnce) {
  ASSERT_EQ(apply(app, settings::Hotkeys{}), std::vector<std::string>{});
  // Longer than the server's repeat delay (660 ms), so the key repeats meanwhile.
  EXPECT_EQ(type("keydown ctrl+shift+2 sleep 1.5 keyup 2 sleep 0.05 keyup ctrl+shift"),
            std::vector<Action>{Action::CaptureArea});
  type("key Num_Lock", 0);
  EXPECT_EQ(type("keydown ctrl+shift+1 sleep 1.2 keyup ctrl+shift+1"), std::vector<Action>{Action::CaptureFullscreen});
  type("key Num_Lock", 0);
  EXPECT_EQ(type("key ctrl+shift+1 ctrl+shift+1", 2),
            (std::vector<Action>{Action::CaptureFullscreen, Action::CaptureFullscreen}));
}

TEST_F(X11Hotkeys, NothingFiresWhileSuspended) {
  ASSERT_EQ(apply(app, settings::Hotkeys{}), std::vector<std::string>{});
  suspend(app);
  suspend(app);
  EXPECT_EQ(type("key ctrl+shift+1 ctrl+shift+2", 0), std::vector<Action>{});
  ASSERT_EQ(apply(app, settings::Hotkeys{}), std::vector<std::string>{});
  ASSERT_EQ(apply(app, settings::Hotkeys{}), std::vector<std::string>{});  // again: no refusal of our own grabs
  EXPECT_EQ(type("key ctrl+shift+1"), std::vector<Action>{Action::CaptureFullscreen});
}

TEST_F(X11Hotkeys, ACombinationHeldByAnotherClientIsNotAvailable) {
  xcb_connection_t* other = xcb_connect(nullptr, nullptr);
  ASSERT_FALSE(xcb_connection_has_error(other));
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(other)).data->root;
  // Ctrl+Alt+T, without lock keys: one variant is enough to make the hot key unavailable.
  xcb_generic_error_t* error =
      xcb_request_check(other, xcb_grab_key_checked(other, 1, root, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1, 28,
                                                    XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
  ASSERT_EQ(error, nullptr);

  EXPECT_EQ(
      apply(app, settings::Hotkeys{}),
      std::vector<std::string>{"Control+Alt+CmdOrCtrl+T: Kürzel wird schon von einem anderen Programm verwendet"});
  EXPECT_EQ(type("key ctrl+shift+1"), std::vector<Action>{Action::CaptureFullscreen});
  EXPECT_EQ(type("key ctrl+alt+o"), std::vector<Action>{Action::RecognizeText});
  EXPECT_EQ(type("key ctrl+alt+t", 0), std::vector<Action>{});
  xcb_disconnect(other);

  // Once the other client has let go, the next apply gets it.
  EXPECT_EQ(apply(app, settings::Hotkeys{}), std::vector<std::string>{});
  EXPECT_EQ(type("key ctrl+alt+t"), std::vector<Action>{Action::CaptureAreaT3});
}

}  // namespace
}  // namespace dornak::hotkeys
