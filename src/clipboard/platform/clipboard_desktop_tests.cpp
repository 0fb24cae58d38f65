// The clipboard against other X clients (xclip, and owners of the test's own): an image written
// here is read back as the same PNG bytes and as TIFF, a TIFF-only clipboard is read as an image,
// text is no image, and an owner that stalls or offers too much costs a limited time and nothing
// else.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "clipboard/platform/clipboard.h"
#include "clipboard/platform/x11_reader.h"
#include "imaging/platform/images.h"
#include "support/scratch.h"

extern char** environ;

namespace dornak::clipboard::platform {
namespace {

using namespace std::chrono_literals;

class DesktopClipboardTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no X display";
  }
  void SetUp() override {
    if (!gdk_display_get_default()) GTEST_SKIP() << "no X display";
    main_thread_ = std::make_unique<GlibMainThread>();
    clipboard_ = std::make_unique<DesktopClipboard>(*main_thread_);
  }
  void TearDown() override {
    if (main_thread_) main_thread_->shut_down();
  }

  // Runs a command while the main loop keeps serving the clipboard; its exit status.
  int run(const std::string& command, std::chrono::milliseconds limit = 10s) {
    pid_t pid = spawn(command);
    const auto until = std::chrono::steady_clock::now() + limit;
    int status = -1;
    while (std::chrono::steady_clock::now() < until) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      std::this_thread::sleep_for(5ms);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
  }
  pid_t spawn(const std::string& command) {
    const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    return pid;
  }
  // A read as the program makes it, off the main thread, while the main loop serves.
  ImageRead read() {
    std::optional<ImageRead> answer;
    std::atomic<bool> done = false;
    std::thread reader([&] {
      answer = clipboard_->read_image();
      done = true;
    });
    while (!done) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      std::this_thread::sleep_for(1ms);
    }
    reader.join();
    return std::move(*answer);
  }
  Bytes file(const std::string& name) { return dornak::testing::read_bytes(dir_ / name); }
  std::string path(const std::string& name) { return (dir_ / name).string(); }

  std::unique_ptr<GlibMainThread> main_thread_;
  std::unique_ptr<DesktopClipboard> clipboard_;
  dornak::testing::ScratchDir dir_{"dornak-clipboard"};
};

imaging::Image picture() {
  std::vector<std::uint8_t> rgba(120 * 80 * 4);
  for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = std::uint8_t(i * 13 / 7);
  for (std::size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
  return imaging::Image::from_rgba(120, 80, std::move(rgba));
}

TEST_F(DesktopClipboardTest, ImageIsOfferedAsTheSamePngAndAsTiff) {
  const Bytes png = *imaging::platform::encode_png(picture(), 2, imaging::platform::PngSpeed::Fast);
  // The TIFF is made from the PNG only when it is asked for.
  ASSERT_TRUE(clipboard_->write_image(png));
  ASSERT_EQ(run("xclip -selection clipboard -t image/png -o > " + path("out.png")), 0);
  EXPECT_EQ(file("out.png"), png);
  ASSERT_EQ(run("xclip -selection clipboard -t image/tiff -o > " + path("out.tiff")), 0);
  auto tiff = imaging::platform::decode(file("out.tiff"));
  ASSERT_TRUE(tiff);
  EXPECT_TRUE(std::ranges::equal(tiff->image.bytes(), picture().bytes()));
  EXPECT_EQ(tiff->scale, 2);
  auto first = read();
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, std::optional(png)) << "PNG comes first";

  ASSERT_TRUE(clipboard_->write_text("Hallo Zwischenablage"));
  ASSERT_EQ(run("xclip -selection clipboard -o > " + path("out.txt")), 0);
  const Bytes text = file("out.txt");
  EXPECT_EQ(std::string(text.begin(), text.end()), "Hallo Zwischenablage");
  auto after_text = read();
  ASSERT_TRUE(after_text) << after_text.error();
  EXPECT_EQ(*after_text, std::nullopt) << "text replaced the image";

  // With the pixels at hand, the TIFF comes from them.
  ASSERT_TRUE(clipboard_->write_encoded_image(png, picture(), 2));
  ASSERT_EQ(run("xclip -selection clipboard -t image/tiff -o > " + path("again.tiff")), 0);
  auto again = imaging::platform::decode(file("again.tiff"));
  ASSERT_TRUE(again);
  EXPECT_TRUE(std::ranges::equal(again->image.bytes(), picture().bytes()));
}

TEST_F(DesktopClipboardTest, TiffOnlyClipboardIsReadAsAnImage) {
  const Bytes tiff = *imaging::platform::encode_tiff(picture(), 1);
  {
    std::ofstream out(path("in.tiff"), std::ios::binary);
    out.write(reinterpret_cast<const char*>(tiff.data()), std::streamsize(tiff.size()));
  }
  // xclip stays in the foreground and serves until someone else owns the clipboard.
  const pid_t owner = spawn("exec xclip -quiet -selection clipboard -t image/tiff -i " + path("in.tiff"));
  // Until xclip owns the clipboard, the image an earlier test left there may still be offered.
  std::optional<Bytes> taken;
  for (int i = 0; i < 100 && taken != tiff; ++i) {
    std::this_thread::sleep_for(50ms);
    auto answer = read();
    ASSERT_TRUE(answer) << answer.error();
    taken = *answer;
  }
  ASSERT_EQ(taken, std::optional(tiff)) << "xclip never offered the TIFF";
  auto decoded = imaging::platform::decode(*taken);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->image.width(), 120u);

  ASSERT_TRUE(clipboard_->write_text("weg"));  // takes the clipboard over: xclip ends
  int status = 0;
  for (int i = 0; i < 100 && waitpid(owner, &status, WNOHANG) == 0; ++i) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(20ms);
  }
  kill(owner, SIGKILL);
  waitpid(owner, nullptr, WNOHANG);
}

TEST_F(DesktopClipboardTest, ALargeImageComesInPiecesWhole) {
  // 4 MB that do not compress: more than one property holds, so the owner hands it over in
  // increments (INCR), from xclip and from Dornak's own clipboard alike.
  std::vector<std::uint8_t> rgba(1000 * 1000 * 4);
  std::uint32_t x = 2463534242U;
  for (auto& b : rgba) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    b = std::uint8_t(x);
  }
  const Bytes png = *imaging::platform::encode_png(imaging::Image::from_rgba(1000, 1000, std::move(rgba)), 1,
                                                   imaging::platform::PngSpeed::Fast);
  ASSERT_GT(png.size(), 3u << 20);
  {
    std::ofstream out(path("gross.png"), std::ios::binary);
    out.write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
  }
  const pid_t owner = spawn("exec xclip -quiet -selection clipboard -t image/png -i " + path("gross.png"));
  std::optional<Bytes> taken;
  for (int i = 0; i < 100 && !taken; ++i) {
    std::this_thread::sleep_for(50ms);
    auto answer = read();
    ASSERT_TRUE(answer) << answer.error();
    taken = *answer;
  }
  ASSERT_TRUE(taken) << "xclip never offered the PNG";
  EXPECT_TRUE(*taken == png) << taken->size() << " of " << png.size() << " bytes";
  kill(owner, SIGKILL);
  waitpid(owner, nullptr, 0);

  ASSERT_TRUE(clipboard_->write_image(png));
  auto own = read();
  ASSERT_TRUE(own) << own.error();
  ASSERT_TRUE(*own);
  EXPECT_TRUE(**own == png) << (*own)->size() << " of " << png.size() << " bytes";
}

TEST_F(DesktopClipboardTest, CallsFromOtherThreadsWaitForTheMainThread) {
  const Bytes png = *imaging::platform::encode_png(picture(), 1, imaging::platform::PngSpeed::Fast);
  std::optional<ImageRead> taken;
  std::thread worker([&] {
    EXPECT_TRUE(clipboard_->write_image(png));
    taken = clipboard_->read_image();
  });
  while (!taken) {
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(1ms);
  }
  worker.join();
  ASSERT_TRUE(*taken) << taken->error();
  EXPECT_EQ(**taken, std::optional(png));

  main_thread_->shut_down();  // after the loop: writes fail, nobody hangs
  std::thread late([&] { EXPECT_EQ(clipboard_->write_text("zu spät").error(), kRefusedText); });
  late.join();
}

TEST_F(DesktopClipboardTest, TextIsNoImage) {
  // xclip offers its text under the names of text, and would hand the same bytes out for any
  // target asked for: only an image the owner names is read.
  const pid_t owner = spawn("printf 'nur Text' | exec xclip -quiet -selection clipboard -i");
  std::optional<ImageRead> answer;
  for (int i = 0; i < 100; ++i) {
    std::this_thread::sleep_for(50ms);
    if (run("xclip -selection clipboard -o > /dev/null") != 0) continue;  // not yet the owner
    answer = read();
    break;
  }
  ASSERT_TRUE(answer) << "xclip never took the clipboard";
  ASSERT_TRUE(*answer) << answer->error();
  EXPECT_EQ(**answer, std::nullopt);
  kill(owner, SIGKILL);
  waitpid(owner, nullptr, 0);
}

// An owner of the clipboard on a connection of its own: it names PNG among its targets and then
// answers a request for it as `answer` says: never, with a size of 300 MiB, or late (refused once
// the next request has come, before that one is answered).
class StubbornOwner {
 public:
  enum class Answer { Never, Announce300MiB, Late };
  explicit StubbornOwner(Answer answer) : answer_(answer), c_(xcb_connect(nullptr, nullptr)) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    window_ = xcb_generate_id(c_);
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    clipboard_ = atom("CLIPBOARD"), targets_ = atom("TARGETS"), png_ = atom(kPngTarget), incr_ = atom("INCR");
    xcb_set_selection_owner(c_, window_, clipboard_, XCB_CURRENT_TIME);
    xcb_flush(c_);
    serving_ = std::thread([this] { serve(); });
  }
  ~StubbornOwner() {
    stop_ = true;
    serving_.join();
    xcb_disconnect(c_);
  }
  int png_requests() const { return png_requests_; }

 private:
  xcb_atom_t atom(const char* name) {
    auto* r = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, std::uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = r->atom;
    std::free(r);
    return a;
  }
  void serve() {
    while (!stop_) {
      xcb_generic_event_t* event = xcb_poll_for_event(c_);
      if (!event) {
        std::this_thread::sleep_for(2ms);
        continue;
      }
      if ((event->response_type & 0x7f) == XCB_SELECTION_REQUEST) {
        const auto* request = reinterpret_cast<const xcb_selection_request_event_t*>(event);
        if (held_) {
          xcb_send_event(c_, 0, held_->requestor, 0, reinterpret_cast<const char*>(&*held_));
          held_.reset();
        }
        xcb_selection_notify_event_t notice{};
        notice.response_type = XCB_SELECTION_NOTIFY;
        notice.requestor = request->requestor;
        notice.selection = request->selection;
        notice.target = request->target;
        notice.property = request->property;
        notice.time = request->time;
        bool answer = true;
        if (request->target == targets_) {
          const xcb_atom_t offered[] = {targets_, png_};
          xcb_change_property(c_, XCB_PROP_MODE_REPLACE, request->requestor, request->property, XCB_ATOM_ATOM, 32, 2,
                              offered);
        } else if (request->target == png_) {
          ++png_requests_;
          answer = answer_ == Answer::Announce300MiB;
          if (answer_ == Answer::Late) {
            held_ = notice;
            held_->property = XCB_NONE;
          }
          const std::uint32_t size = 300u << 20;
          if (answer) {
            xcb_change_property(c_, XCB_PROP_MODE_REPLACE, request->requestor, request->property, incr_, 32, 1, &size);
          }
        } else {
          notice.property = XCB_NONE;
        }
        if (answer) {
          xcb_send_event(c_, 0, request->requestor, 0, reinterpret_cast<const char*>(&notice));
          xcb_flush(c_);
        }
      }
      std::free(event);
    }
  }

  Answer answer_;
  xcb_connection_t* c_;
  xcb_window_t window_ = 0;
  xcb_atom_t clipboard_ = 0, targets_ = 0, png_ = 0, incr_ = 0;
  std::optional<xcb_selection_notify_event_t> held_;
  std::atomic<int> png_requests_ = 0;
  std::atomic<bool> stop_ = false;
  std::thread serving_;
};

TEST_F(DesktopClipboardTest, AnOwnerThatNeverAnswersCostsTheTimeLimit) {
  StubbornOwner owner(StubbornOwner::Answer::Never);
  const auto begun = std::chrono::steady_clock::now();
  auto answer = read_image_x11(ReadLimits{.answer = 2000ms}, -1);
  const auto took = std::chrono::steady_clock::now() - begun;
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Die Zwischenablage hat in 2 s nicht geantwortet");
  EXPECT_EQ(owner.png_requests(), 1);
  EXPECT_GE(took, 2000ms);
  EXPECT_LT(took, 3s);

  // At the program's own limit, and given up at once when the program ends.
  std::optional<ImageRead> taken;
  std::thread reader([&] { taken = clipboard_->read_image(); });
  std::this_thread::sleep_for(300ms);
  const auto cancelled = std::chrono::steady_clock::now();
  clipboard_->cancel_reads();
  reader.join();
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled, 500ms);
  ASSERT_FALSE(*taken);
  EXPECT_EQ(taken->error(), kReadCancelledText);
}

TEST_F(DesktopClipboardTest, AnOwnersLateAnswerToAnEarlierReadIsNotTakenForTheNext) {
  // The first read gives up on the owner. Its refusal comes while the next read waits for the
  // targets, to the window id the server hands the next read again.
  StubbornOwner owner(StubbornOwner::Answer::Late);
  auto first = read_image_x11(ReadLimits{.answer = 300ms}, -1);
  ASSERT_FALSE(first);
  auto second = read_image_x11(ReadLimits{.answer = 300ms}, -1);
  ASSERT_FALSE(second) << "the earlier read's refusal was taken for this read's targets";
  EXPECT_EQ(second.error(), "Die Zwischenablage hat in 1 s nicht geantwortet");
  EXPECT_EQ(owner.png_requests(), 2);
}

TEST_F(DesktopClipboardTest, AnImageOverTheLimitIsRefusedBeforeItIsSent) {
  StubbornOwner owner(StubbornOwner::Answer::Announce300MiB);
  const auto begun = std::chrono::steady_clock::now();
  auto answer = read();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Das Bild in der Zwischenablage ist zu groß (höchstens 256 MiB)");
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 1s);
}

}  // namespace
}  // namespace dornak::clipboard::platform
