// The paste into "T3 Code" on a real desktop (scripts/desktop-session.sh: Xvfb, openbox): the
// window of another process titled "T3 Code" comes to the front from behind another window, gets
// Control and v pressed and released in that order, and the clipboard holds the image.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "capture/platform/x11_source.h"
#include "clipboard/platform/clipboard.h"
#include "imaging/platform/images.h"
#include "shell/fake_shell.h"
#include "support/process.h"
#include "support/scratch.h"
#include "t3code/platform/x11_desktop.h"
#include "t3code/t3code.h"

// The tests play both sides of a paste: paste_image runs on a worker thread while the test's own
// thread turns the GLib loop that serves the clipboard. Key windows live in child processes and
// report over a pipe, so their key lines show what really arrived through the X server. Whenever
// another thread or process may need the clipboard, the test waits through serve_until() instead
// of blocking.
extern char** environ;

namespace dornak::t3code {
namespace {

using namespace std::chrono_literals;

using dornak::testing::read_line;

// A key-logging window of another process (test_key_window.cpp).
struct KeyWindow {
  dornak::testing::Child child;
  std::uint32_t id = 0;

  // Blocks until the child reports its window, so `id` can be used as soon as the object exists.
  // The checks are EXPECT because ASSERT cannot return from a constructor.
  KeyWindow(const std::string& title, const std::string& klass) : child({T3CODE_TEST_KEY_WINDOW, title, klass}) {
    EXPECT_TRUE(child.started());
    const std::string line = read_line(child.out, 10s);
    EXPECT_EQ(line.rfind("ready ", 0), 0u) << "the test window did not come up";
    // "ready 4194305" gives 4194305; without a full line the id stays 0.
    if (line.size() > 6) id = std::uint32_t(std::stoul(line.substr(6)));
  }
  // The key lines that arrived within `limit`.
  std::vector<std::string> keys(std::size_t count, std::chrono::milliseconds limit = 3s) {
    std::vector<std::string> lines;
    const auto until = std::chrono::steady_clock::now() + limit;
    // Ends early once `count` lines are in. To prove that no key came, ask for one line with a
    // short limit and expect an empty result. A read may overrun the limit by up to 200 ms.
    while (lines.size() < count && std::chrono::steady_clock::now() < until) {
      std::string line = read_line(child.out, 200ms);
      if (!line.empty()) lines.push_back(line);
    }
    return lines;
  }
};

class T3Desktop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no X display";
  }
  void SetUp() override {
    if (!gdk_display_get_default()) GTEST_SKIP() << "no X display";
    // The clipboard is built on the main thread object, so that one has to exist first.
    main_thread = std::make_unique<GlibMainThread>();
    clipboard = std::make_unique<clipboard::platform::DesktopClipboard>(*main_thread);
    auto opened = capture::platform::X11Source::open();
    ASSERT_TRUE(opened) << opened.error().text();
    source = std::move(*opened);
  }
  void TearDown() override {
    // TearDown also runs after a skipped SetUp, when the pointer is still null.
    if (main_thread) main_thread->shut_down();
  }

  // Keeps the main loop (and with it the clipboard) serving until `done` says so.
  template <class F>
  bool serve_until(F done, std::chrono::milliseconds limit = 10s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      // Handles everything pending without blocking, so `done` is also tested when no event comes.
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      if (done()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  // Pastes on a worker thread, as the overlay does.
  Result<void> paste(const imaging::Image& image) {
    // Desktop and clock stay null, so paste_image opens the real X11 desktop and uses the
    // machine's clock.
    Paste with{*clipboard, *source, notifier};
    std::atomic<bool> finished = false;
    Result<void> result;
    std::thread worker([&] {
      result = paste_image(app, with, image, 1);
      // Set last, after `result` is written; the join below makes reading it safe even if the wait
      // timed out.
      finished = true;
    });
    // Has to come before join(), which would block this thread and leave the main loop standing
    // while the worker pastes.
    EXPECT_TRUE(serve_until([&] { return finished.load(); }));
    worker.join();
    return result;
  }

  // The clipboard's PNG as another client reads it.
  std::vector<std::uint8_t> clipboard_png() {
    const dornak::testing::ScratchDir scratch("dornak-t3");
    const std::string path = scratch / "clipboard.png";
    const std::string command = "xclip -selection clipboard -t image/png -o > " + path;
    const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    int status = -1;
    // xclip fetches the data from this very process, the owner of the selection. A blocking
    // waitpid would stop the loop that has to answer it.
    EXPECT_TRUE(serve_until([&] { return waitpid(pid, &status, WNOHANG) == pid; }));
    return dornak::testing::read_bytes(path);
  }

  static std::string active_window() {
    std::string out;
    if (FILE* p = popen("xdotool getactivewindow", "r")) {
      char buf[64] = {};
      if (fgets(buf, sizeof buf, p)) out = buf;
      pclose(p);
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  static imaging::Image picture() {
    std::vector<std::uint8_t> rgba(64 * 48 * 4);
    // The value wraps at 256: byte 37 is 259, stored as 3. The next loop overwrites each fourth
    // byte, the alpha, with 255.
    for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = std::uint8_t(i * 7);
    for (std::size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
    return imaging::Image::from_rgba(64, 48, std::move(rgba));
  }

  shell::FakeShell shell;
  shell::App app{shell};
  // Members are destroyed in reverse order, so the clipboard goes before the main thread object it
  // refers to.
  std::unique_ptr<GlibMainThread> main_thread;
  std::unique_ptr<clipboard::platform::DesktopClipboard> clipboard;
  std::unique_ptr<capture::platform::X11Source> source;
  notify::FakeNotifier notifier;
};

TEST_F(T3Desktop, TheWindowComesToTheFrontAndGetsCtrlV) {
  KeyWindow t3("T3 Code", "t3-test");
  KeyWindow other("Notizen", "notizen-test");
  // Puts the other window in front, so that the paste has to change the active window; --sync
  // waits until that has happened.
  ASSERT_EQ(std::system(("xdotool windowactivate --sync " + std::to_string(other.id)).c_str()), 0);
  ASSERT_EQ(active_window(), std::to_string(other.id));

  const imaging::Image image = picture();
  ASSERT_TRUE(paste(image));
  EXPECT_TRUE(notifier.posted().empty()) << notifier.posted().front().title << ": " << notifier.posted().front().body;
  EXPECT_EQ(active_window(), std::to_string(t3.id));
  // ffe3 is the left Control key and 76 is v, in the order paste_keys() sends them.
  EXPECT_EQ(t3.keys(4), (std::vector<std::string>{"press ffe3", "press 76", "release 76", "release ffe3"}));
  EXPECT_TRUE(other.keys(1, 300ms).empty());

  auto decoded = imaging::platform::decode(clipboard_png());
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->image.width(), 64u);
  // PNG is lossless, so the bytes must come back exactly.
  EXPECT_TRUE(std::equal(decoded->image.bytes().begin(), decoded->image.bytes().end(), image.bytes().begin()));
}

TEST_F(T3Desktop, WithoutTheWindowTheUserIsToldAndTheImageIsOnTheClipboard) {
  KeyWindow other("Notizen", "notizen-test");
  // A missing window is no failure of paste_image: the result is a success and only the
  // notification tells of it.
  ASSERT_TRUE(paste(picture()));
  ASSERT_EQ(notifier.posted().size(), 1u);
  EXPECT_EQ(notifier.posted()[0].title, "T3-Code-Fenster nicht gefunden");
  EXPECT_TRUE(other.keys(1, 300ms).empty());
  // Holds because the image is written to the clipboard before the window is looked for.
  EXPECT_FALSE(clipboard_png().empty());
}

}  // namespace
}  // namespace dornak::t3code
