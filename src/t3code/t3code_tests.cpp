// Pasting into "T3 Code" above the desktop: which window is the target, the paste sequence and its
// timing on a virtual clock, and what the user is told when the paste does not happen.
#include <gtest/gtest.h>

#include <functional>

#include "capture/platform/fake_source.h"
#include "core/log.h"
#include "settings/settings.h"
#include "shell/fake_shell.h"
#include "t3code/t3code.h"

namespace dornak::t3code {
namespace {

using namespace std::chrono_literals;
using capture::WindowInfo;
using platform::PasteError;

// Checks the paste path at two levels, with a virtual clock in place of real waiting. The pure
// part turns a setting into a needle and picks the first window of a front-to-back list that
// contains it. PasteSequence drives platform::paste_into against FakeDesktop, which stamps each
// logged step with the clock's time, so a test can compare the order and the milliseconds
// together. PasteImage runs paste_image with fakes for the clipboard, window list, notifier and
// shell, and looks at what reached each of them. Both fixtures let the desktop read the same clock
// that the paste code advances.
WindowInfo window(std::uint32_t id, std::string app, std::string title, std::int64_t pid = 100) {
  return WindowInfo{id, {0, 0, 800, 600}, std::move(app), std::move(title), pid};
}

TEST(T3Target, NeedleIsTheTrimmedLowerCasedSetting) {
  EXPECT_EQ(needle("T3 Code"), "t3 code");
  // Blank and empty settings fall back to the default needle; an empty needle would be contained
  // in every window's text.
  EXPECT_EQ(needle("   \t "), "t3 code");
  EXPECT_EQ(needle(""), "t3 code");
  EXPECT_EQ(needle("\u00a0 T3 \n"), "t3");            // Unicode white space too
  EXPECT_EQ(needle("ÄRGER Straße"), "ärger straße");  // full lower-casing, not ASCII only
}

TEST(T3Target, FirstWindowMatchingByApplicationOrTitleWins) {
  const std::vector<WindowInfo> stack = {
      window(1, "Firefox", "Projekte – Mozilla Firefox"),
      window(2, "firefox", "T3 Code – Anleitung"),  // a browser window titled like the app, on top
      window(3, "T3 Code", "main.ts"),
      window(4, "Terminal", "t3 run"),
  };
  struct Case {
    std::string setting;
    std::optional<std::uint32_t> target;
  };
  // The needle is searched for inside the window's text, not the reverse. "T3 Code App" therefore
  // finds nothing, although window 3 belongs to "T3 Code".
  const Case cases[] = {
      {"T3 Code", 2},  // the title match on top beats the application lower down
      {"t3", 2},       // any window whose title holds T3, in any case
      {"main.ts", 3}, {"T3 Code App", std::nullopt}, {"  ", 2},  // blank: the default
  };
  for (const Case& c : cases) {
    auto found = find_target(stack, needle(c.setting));
    // Comparing ids as optionals lets one loop cover hits and misses; the streamed setting tells
    // which row failed.
    EXPECT_EQ(found ? std::optional(found->id) : std::nullopt, c.target) << c.setting;
  }
  // The application alone is enough here: window 8 has an empty title, and its upper-case name
  // still matches "t3".
  EXPECT_EQ(find_target({window(7, "Editor", "x"), window(8, "T3 CODE", "")}, needle("t3"))->id, 8u);
}

// The time on a stepping clock that starts at zero.
std::chrono::milliseconds elapsed(const StepClock& clock) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch());
}

// A desktop on a stepping clock that logs what was asked of it, with the time of each step.
class FakeDesktop final : public platform::Desktop {
 public:
  explicit FakeDesktop(const StepClock& clock) : clock_(clock) {}
  bool may_post_events() override { return post; }
  bool is_trusted() override { return trusted; }
  void request_post_events() override { log("request"); }
  // A false answer stands for a process that has ended, which the paste must notice before it
  // activates anything.
  bool is_running(const WindowInfo&) override { return running; }
  void activate(const WindowInfo& w) override { log("activate " + std::to_string(w.id)); }
  bool is_frontmost(const WindowInfo&) override {
    ++front_checks;
    // The answer depends on virtual time, so a test can say from when, or until when, the window
    // is in front without any thread changing it.
    return frontmost(elapsed(clock_));
  }
  void paste_keys(bool down) override { log(down ? "keys down" : "keys up"); }

  bool post = true;
  bool trusted = true;
  bool running = true;
  std::function<bool(std::chrono::milliseconds)> frontmost = [](auto) { return true; };
  int front_checks = 0;
  std::vector<std::string> steps;

 private:
  // An entry is the time in whole milliseconds, a space and the step, such as "150 keys down".
  // Tests compare these strings literally.
  void log(std::string step) { steps.push_back(std::to_string(elapsed(clock_).count()) + " " + step); }
  // Held by reference to see the time move on. The clock must outlive the desktop, so the fixtures
  // declare it first.
  const StepClock& clock_;
};

class PasteSequence : public ::testing::Test {
 protected:
  Result<void, PasteError> paste() { return platform::paste_into(desktop, clock, window(5, "T3 Code", "")); }
  StepClock clock{Clock::Instant{}};
  FakeDesktop desktop{clock};
};

TEST_F(PasteSequence, AlreadyInFrontKeysFollowAfter150ms) {
  ASSERT_TRUE(paste());
  // Activation is asked for even though the window is already in front. The pause takes 150 ms and
  // the keys stay down for 15 ms, giving 150 and 165.
  EXPECT_EQ(desktop.steps, (std::vector<std::string>{"0 activate 5", "150 keys down", "165 keys up"}));
  // Another 15 ms pass after the keys are released, before the call returns.
  EXPECT_EQ(elapsed(clock), 180ms);
}

TEST_F(PasteSequence, ComesToTheFrontWhileWaiting) {
  desktop.frontmost = [](std::chrono::milliseconds t) { return t >= 100ms; };
  ASSERT_TRUE(paste());
  // The pause counts from the moment the window is seen in front, not from activation: 100 + 150 =
  // 250 for keys down, and 15 more for keys up.
  EXPECT_EQ(desktop.steps, (std::vector<std::string>{"0 activate 5", "250 keys down", "265 keys up"}));
}

TEST_F(PasteSequence, ComesToTheFrontDuringTheSecondWait) {
  desktop.frontmost = [](std::chrono::milliseconds t) { return t >= 1200ms; };
  ASSERT_TRUE(paste());
  // The window arrives at 1200 ms, so the keys go up at 1200 + 150 + 15 = 1365. Only the last step
  // is compared, which leaves open what is logged during the waits.
  EXPECT_EQ(desktop.steps.back(), "1365 keys up");
}

TEST_F(PasteSequence, NeverInFrontGivesUpAfterBothWaits) {
  desktop.frontmost = [](auto) { return false; };
  auto pasted = paste();
  ASSERT_FALSE(pasted);
  EXPECT_EQ(pasted.error(), PasteError::NotFrontmost);
  // No key step may appear, since the keys would land in whatever window has the focus.
  EXPECT_EQ(desktop.steps, std::vector<std::string>{"0 activate 5"});
  // The bounds leave 50 ms of room above the two seconds of waiting, so the test doesn't depend on
  // how the polling steps add up.
  EXPECT_GE(elapsed(clock), 2000ms);
  EXPECT_LE(elapsed(clock), 2050ms);
}

TEST_F(PasteSequence, ProcessGoneFailsAtOnce) {
  desktop.running = false;
  EXPECT_EQ(paste().error(), PasteError::NotFrontmost);
  EXPECT_TRUE(desktop.steps.empty());
  // The clock has not moved, so the check for the process comes before any wait.
  EXPECT_EQ(elapsed(clock), 0ms);
}

TEST_F(PasteSequence, FocusLostDuringThePauseSendsNoKeys) {
  // In front at 0 ms, so the wait ends at once, but gone again by 150 ms. This needs a second look
  // at the focus after the pause, right before the keys.
  desktop.frontmost = [](std::chrono::milliseconds t) { return t < 100ms; };
  EXPECT_EQ(paste().error(), PasteError::NotFrontmost);
  EXPECT_EQ(desktop.steps, std::vector<std::string>{"0 activate 5"});
}

TEST_F(PasteSequence, EitherGrantIsEnoughNeitherAsksAndStops) {
  desktop.post = false;
  EXPECT_TRUE(paste());
  desktop.post = true;
  desktop.trusted = false;
  EXPECT_TRUE(paste());

  // Drops the steps of the two successful pastes, so that the count below covers the refused one
  // alone.
  desktop.steps.clear();
  desktop.post = false;
  EXPECT_EQ(paste().error(), PasteError::AccessibilityDenied);
  // The request is the only step: without a grant the window isn't even activated.
  EXPECT_EQ(desktop.steps.size(), 1u);
  // The time is cut off because the earlier pastes have already moved the shared clock; only the
  // text after the first space matters.
  EXPECT_EQ(desktop.steps[0].substr(desktop.steps[0].find(' ') + 1), "request");
}

// The whole paste above the seams: clipboard, window list, settings, notifications.
class PasteImage : public ::testing::Test {
 protected:
  PasteImage() {
    // The sink is global and captures this fixture, so the destructor has to remove it before the
    // members it writes to are gone.
    logging::set_sink([this](const logging::Record& r) {
      if (r.level == logging::Level::Warn) warnings.push_back(std::string(r.target) + " " + std::string(r.message));
    });
    set_windows({window(9, "T3 Code", "Sitzung")});
  }
  ~PasteImage() override { logging::set_sink(nullptr); }

  void set_windows(const std::vector<WindowInfo>& infos) {
    capture::platform::Content content;
    for (const WindowInfo& w : infos) {
      capture::platform::Window x;
      x.id = w.id;
      x.frame = w.frame;
      x.on_screen = true;
      x.owner = capture::platform::Owner{w.pid, w.app, false};
      x.title = w.title;
      content.windows.push_back(x);
      // The z-order follows the order of the argument, so the first window listed is the topmost
      // one.
      content.z_order.push_back(w.id);
    }
    source.set_content(content);
  }

  Result<void> paste() {
    Paste with{clipboard, source, notifier, &desktop, &clock};
    return paste_image(app, with, image, 2);
  }

  // Four pixels of four bytes make the 16 values; the smallest picture that still encodes is
  // enough here.
  imaging::Image image = imaging::Image::from_rgba(2, 2, std::vector<std::uint8_t>(16, 200));
  shell::FakeShell shell;
  shell::App app{shell};
  clipboard::platform::FakeClipboard clipboard;
  capture::platform::FakeSource source;
  notify::FakeNotifier notifier;
  StepClock clock{Clock::Instant{}};
  FakeDesktop desktop{clock};
  std::vector<std::string> warnings;
};

TEST_F(PasteImage, PastesSilentlyWithTheImageOnTheClipboard) {
  ASSERT_TRUE(paste());
  ASSERT_TRUE(clipboard.contents().png);
  EXPECT_EQ(desktop.steps.back(), "165 keys up");
  EXPECT_TRUE(notifier.posted().empty());
  EXPECT_TRUE(warnings.empty());
}

TEST_F(PasteImage, TheSettingNamesTheWindow) {
  shell.state().manage(std::make_shared<settings::Store>("/nonexistent/settings.json", [] {
    settings::Settings s;
    // The surrounding spaces and the capital are deliberate: the value has to become "werkbank" to
    // match window 12. Window 9 lies on top and would match the default, so hitting 12 proves that
    // the setting was read.
    s.t3_window = "  Werkbank ";
    return s;
  }()));
  set_windows({window(9, "T3 Code", ""), window(12, "werkbank", "")});
  ASSERT_TRUE(paste());
  EXPECT_EQ(desktop.steps.front(), "0 activate 12");
}

TEST_F(PasteImage, NoWindowTellsHowToPasteByHand) {
  set_windows({window(3, "Terminal", "bash")});
  // A missing window counts as success for the caller, because the image is on the clipboard and
  // the user has been told what to do.
  ASSERT_TRUE(paste());
  EXPECT_TRUE(clipboard.contents().png);
  EXPECT_EQ(notifier.posted(), (std::vector<notify::Posted>{{"T3-Code-Fenster nicht gefunden",
                                                             "Das Bild liegt in der Zwischenablage. Öffne T3 Code "
                                                             "und füge es mit ⌘V bzw. Strg+V ein."}}));
  EXPECT_TRUE(desktop.steps.empty());
}

TEST_F(PasteImage, FailedPasteIsWarnedAndNotified) {
  desktop.frontmost = [](auto) { return false; };
  ASSERT_TRUE(paste());
  EXPECT_EQ(notifier.posted(),
            (std::vector<notify::Posted>{{"Nicht in T3 Code eingefügt",
                                          "Das Fenster ließ sich nicht nach vorn holen. Das Bild liegt in der "
                                          "Zwischenablage."}}));
  EXPECT_EQ(warnings, std::vector<std::string>{"tarnwick_lib::t3code Das Fenster ließ sich nicht nach vorn holen"});

  // The window still refuses to come to the front, yet the message is now about the permission:
  // the grants are checked before the wait for the window.
  desktop.post = desktop.trusted = false;
  ASSERT_TRUE(paste());
  EXPECT_EQ(notifier.posted().back().body,
            "Dornak braucht die Freigabe unter Datenschutz & Sicherheit → Bedienungshilfen. Danach Dornak beenden "
            "und neu öffnen. Das Bild liegt in der Zwischenablage.");
  EXPECT_TRUE(clipboard.contents().png);
}

TEST_F(PasteImage, EncodingAndListingFailuresAreTheCallers) {
  source.answer_content(capture::platform::Answer::fail(capture::CaptureError::system("weg")));
  auto listed = paste();
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error(), "Bildschirmaufnahme: weg");
  // The image is written before the windows are listed, so a failed listing doesn't cost the user
  // the picture.
  EXPECT_TRUE(clipboard.contents().png);  // already there for a paste by hand

  image = imaging::Image{};
  auto encoded = paste();
  ASSERT_FALSE(encoded);
  // The single write comes from the first call. An image that can't be encoded never reaches the
  // clipboard and leaves the earlier content there.
  EXPECT_EQ(clipboard.writes(), 1);
  // Both errors go back through the return value only; a notification as well could tell the user
  // twice.
  EXPECT_TRUE(notifier.posted().empty());
}

}  // namespace
}  // namespace dornak::t3code
