// The URL rule of opened files, the exit rule, and the window-event table.
#include <gtest/gtest.h>

#include "app/events.h"
#include "app/pending_files.h"
#include "hotkeys/fake_service.h"
#include "hotkeys/hotkeys.h"
#include "imaging/image.h"
#include "settings/settings.h"
#include "shell/fake_shell.h"
#include "shots/shots.h"

namespace dornak::app {
namespace {

// Each row runs file_url_to_path alone, without a shell. Paths are split at slashes before
// decoding, so %2F yields a slash inside the result but never separates segments, while %2e counts
// as a dot when "." and ".." are resolved.
TEST(OpenedFiles, UrlConversionTable) {
  struct Case {
    std::string url;
    std::optional<std::string> path;
  };
  // Traced: in /a/./b/../c.png the "." adds nothing and ".." takes b away again, leaving a and
  // c.png. A % without two hex digits stays as written. The data and mailto rows fail because no
  // slash follows the colon, the server and nas rows because of their host.
  const std::vector<Case> cases = {
      {"file:///home/anna/Bild.png", "/home/anna/Bild.png"},
      {"file://localhost/home/anna/Bild.png", "/home/anna/Bild.png"},
      {"file://LOCALHOST/a.png", "/a.png"},
      {"file:///home/anna/Mein%20Bild%20%C3%A4.png", "/home/anna/Mein Bild ä.png"},
      {"file:///a%2Fb.png", "/a/b.png"},
      {"file:///a/./b/../c.png", "/a/c.png"},
      {"file:///a/%2e%2E/c.png", "/c.png"},
      {"file:///a.png?x=1#y", "/a.png"},
      {"file:///100%25.png", "/100%.png"},
      {"file:///kaputt%zz.png", "/kaputt%zz.png"},
      {"sftp:///remote/a.png", "/remote/a.png"},  // the scheme is not examined
      {"file://server/share/a.png", std::nullopt},
      {"smb://nas/a.png", std::nullopt},
      {"mailto:anna@example.org", std::nullopt},
      {"data:image/png;base64,AAAA", std::nullopt},
      {"file:///a%00b.png", std::nullopt},
      {"/kein/url.png", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(file_url_to_path(c.url), c.path);
  }
}

// No settings store is managed here, so on_run_event takes the branch that queues the path instead
// of opening it. The first two URLs yield no path (a foreign host, a NUL byte), the third is
// queued, and the handler returns before it reaches the fourth.
TEST(OpenedFiles, OnlyTheFirstUrlThatConvertsIsKept) {
  shell::FakeShell shell;
  shell::App app(shell);
  auto pending = std::make_shared<PendingFiles>();
  shell.state().manage(pending);
  Services services;
  RunEvent event = Opened{{"smb://nas/a.png", "file:///a%00.png", "file:///b.png", "file:///c.png"}};
  on_run_event(app, services, event);
  EXPECT_EQ(pending->take(), std::vector<std::string>{"/b.png"});

  RunEvent nothing = Opened{{"mailto:x@y", "https://example.org/x.png"}};
  on_run_event(app, services, nothing);
  // The take() above emptied the list, so zero shows that this event added nothing.
  EXPECT_EQ(pending->size(), 0u);
}

TEST(RunEvents, OnlyAnExitWithoutCodeIsPrevented) {
  shell::FakeShell shell;
  shell::App app(shell);
  Services services;
  RunEvent last_window = ExitRequested{};
  on_run_event(app, services, last_window);
  EXPECT_TRUE(std::get<ExitRequested>(last_window).prevent);
  // Code 0 is still a code: the handler asks whether the optional holds a value, not whether that
  // value is zero.
  RunEvent quit = ExitRequested{0};
  on_run_event(app, services, quit);
  EXPECT_FALSE(std::get<ExitRequested>(quit).prevent);
}

// Routes the fake shell's window events into on_window_event as the real start-up does. The
// handler gets the event by reference, since its prevent_close is the answer to a close request.
// The shell stands before app, which refers to it.
struct WindowEvents : ::testing::Test {
  shell::FakeShell shell;
  shell::App app{shell};
  std::shared_ptr<shots::Shots> shots = std::make_shared<shots::Shots>();
  void SetUp() override {
    shell.state().manage(shots);
    shell.on_window_event([this](shell::WindowEvent& e) { on_window_event(app, e); });
  }
  // Puts a one-pixel shot into the store and returns its id; a fresh store counts from 1, which
  // the pin test relies on.
  std::uint32_t store() {
    return shots->insert(imaging::Image::from_rgba(1, 1, {0, 0, 0, 255}), {1}, "image/png", 1).id;
  }
};

TEST_F(WindowEvents, CloseHidesTheWindowsThatLiveOn) {
  struct Case {
    std::string label;
    bool stays;
  };
  for (const Case& c : std::vector<Case>{{"editor", true},
                                         {"settings", true},
                                         {"permission", true},
                                         {"welcome", false},
                                         {"thumbnail", false},
                                         {"Editor", false}}) {
    SCOPED_TRACE(c.label);
    ASSERT_TRUE(shell.create_window(c.label, {}));
    // Set by hand, so that the Accessory expected at the end of the round can only come from the
    // handler's dock update.
    shell.set_activation_policy(shell::ActivationPolicy::Regular);
    ASSERT_TRUE(shell.close(c.label));
    EXPECT_EQ(shell.has_window(c.label), c.stays);
    if (c.stays) {
      EXPECT_FALSE(*shell.is_visible(c.label));
      // The window was only hidden and still exists; it is removed so that it cannot influence the
      // next round.
      ASSERT_TRUE(shell.destroy(c.label));
    }
    shell.fake_main_thread().drain();
    EXPECT_EQ(shell.activation_policy(), shell::ActivationPolicy::Accessory);
  }
}

// The settings window is merely hidden by the close, and the dock update that follows must still
// count the visible editor.
TEST_F(WindowEvents, ClosingOneRegularWindowKeepsTheDockWhileAnotherIsVisible) {
  ASSERT_TRUE(shell.create_window("editor", {}));
  ASSERT_TRUE(shell.create_window("settings", {}));
  ASSERT_TRUE(shell.show("editor"));
  ASSERT_TRUE(shell.show("settings"));
  ASSERT_TRUE(shell.close("settings"));
  EXPECT_EQ(shell.activation_policy(), shell::ActivationPolicy::Regular);
}

// Covers both ways in which the settings window can go while its recorder has the hot keys
// suspended: a close request that hides it, and a destroy that sends no close request. Each has
// its own resume call in on_window_event.
TEST_F(WindowEvents, HidingOrClosingTheSettingsResumesSuspendedHotKeys) {
  auto service = std::make_shared<hotkeys::FakeService>();
  hotkeys::install(app, service, [](const shell::App&, actions::Action) {});
  shell.state().manage(std::make_shared<settings::Store>("/nonexistent/settings.json", settings::Settings{}));
  hotkeys::apply(app, settings::Hotkeys{});
  ASSERT_TRUE(shell.create_window("settings", {}));
  ASSERT_TRUE(shell.create_window("editor", {}));

  // The recorder listens; another window closing changes nothing.
  hotkeys::suspend(app);
  ASSERT_TRUE(shell.close("editor"));
  EXPECT_TRUE(service->registered().empty());
  // The settings window hidden by its close button.
  ASSERT_TRUE(shell.close("settings"));
  EXPECT_EQ(service->registered().size(), 6u);

  // Destroyed while suspended.
  hotkeys::suspend(app);
  // Possible because the close above left the window in existence.
  ASSERT_TRUE(shell.destroy("settings"));
  shell.fake_main_thread().drain();
  EXPECT_EQ(service->registered().size(), 6u);
}

// Destroying a pin's window removes the shot whose id stands in the label, unless that shot is the
// current one.
TEST_F(WindowEvents, ADestroyedPinFreesItsShot) {
  // Ids: 1 stays current; 2 .. 5 are pinned images.
  const std::uint32_t current = store();
  shots->make_current(current);
  for (int i = 0; i < 4; ++i) store();
  struct Case {
    std::string label;
    std::optional<std::uint32_t> freed;
  };
  // The malformed labels come first, while shot 3 is still stored: if "pin-+3" or "pin-3a" were
  // read as 3, the store would shrink and the row fail. 4294967296 is one more than a 32-bit id
  // can hold; leading zeros are accepted, so 0004 means 4.
  const std::vector<Case> cases = {
      {"pin-", std::nullopt},
      {"pin-x", std::nullopt},
      {"pin-4294967296", std::nullopt},
      {"pin-+3", std::nullopt},
      {"pin-3a", std::nullopt},
      {"Pin-3", std::nullopt},
      {"pin-3", 3},
      {"pin-0004", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Taken anew in each round, as the store shrinks on the way: five shots until "pin-3", then
    // four, then three.
    const std::size_t before = shots->size();
    ASSERT_TRUE(shell.create_window(c.label, {}));
    ASSERT_TRUE(shell.destroy(c.label));
    shell.fake_main_thread().drain();
    EXPECT_EQ(shots->size(), before - (c.freed ? 1 : 0));
    if (c.freed) {
      EXPECT_FALSE(shots->info(*c.freed));
    }
  }
  // The current shot stays even when its pin goes.
  ASSERT_TRUE(shell.create_window("pin-1", {}));
  ASSERT_TRUE(shell.destroy("pin-1"));
  shell.fake_main_thread().drain();
  EXPECT_TRUE(shots->info(current));
}

}  // namespace
}  // namespace dornak::app
