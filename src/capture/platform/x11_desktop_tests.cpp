// The X11 source under Xvfb: a display capture shows what is on the screen, and the window list
// finds another program's window with its frame, with a window manager ($DISPLAY, run through
// scripts/desktop-session.sh) and without one (a private Xvfb started here).
#include <gtest/gtest.h>
#include <signal.h>
#include <xcb/composite.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "capture/capture.h"
#include "capture/platform/shm_grabber.h"
#include "capture/platform/x11_offscreen.h"
#include "capture/platform/x11_source.h"
#include "support/process.h"
#include "support/xvfb.h"

namespace dornak::capture::platform {
namespace {

using namespace std::chrono_literals;

using dornak::testing::Child;
using dornak::testing::PrivateXvfb;
using dornak::testing::read_line;

// A test window of another process; `id` is its X window.
struct TestWindow {
  Child child;
  std::uint32_t id = 0;
  TestWindow(const std::string& display, const std::string& title, int x, int y, int w, int h,
             std::vector<std::string> extra = {})
      : child(
            [&] {
              std::vector<std::string> a = {CAPTURE_TEST_WINDOW, title,
                                            std::to_string(x),   std::to_string(y),
                                            std::to_string(w),   std::to_string(h)};
              a.insert(a.end(), extra.begin(), extra.end());
              return a;
            }(),
            {"DISPLAY=" + display}) {
    const std::string line = read_line(child.out, 10s);
    EXPECT_EQ(line.rfind("ready ", 0), 0u) << "the test window did not come up";
    if (line.size() > 6) id = std::uint32_t(std::stoul(line.substr(6)));
  }
};

std::uint32_t pattern(int x, int y) {
  return std::uint32_t((x * 7) & 255) << 16 | std::uint32_t((y * 3) & 255) << 8 | std::uint32_t((x ^ y) & 255);
}

std::string session_display() {
  const char* d = std::getenv("DISPLAY");
  return d ? d : "";
}

const WindowInfo* find_title(const std::vector<WindowInfo>& windows, const std::string& title) {
  for (const auto& w : windows) {
    if (w.title == title) return &w;
  }
  return nullptr;
}

TEST(X11Capture, DisplayCaptureShowsWhatIsOnTheScreen) {
  if (session_display().empty()) GTEST_SKIP() << "no X display";
  TestWindow window(session_display(), "Muster", 210, 130, 256, 160, {"override"});
  auto source = X11Source::open();
  ASSERT_TRUE(source) << source.error().text();
  Capture capture(**source);
  auto shots = capture.all_displays(false);
  ASSERT_TRUE(shots) << shots.error().text();
  ASSERT_FALSE(shots->empty());
  const DisplayShot& shot = shots->front();
  EXPECT_EQ(shot.frame.x, 0);
  EXPECT_EQ(shot.image.width(), std::uint32_t(shot.frame.width));
  int wrong = 0;
  for (int y = 0; y < 160; ++y) {
    for (int x = 0; x < 256; ++x) {
      const std::uint8_t* p = shot.image.row(std::uint32_t(130 + y)) + (210 + x) * 4;
      const std::uint32_t rgb = std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2];
      wrong += rgb != pattern(x, y) || p[3] != 255;
    }
  }
  EXPECT_EQ(wrong, 0);
  // In shared memory of its own, which the overlay's page maps.
  EXPECT_GE(shot.image.shared_fd(), 0);

  // The same through the grabber directly: its own segment, given shared memory, plain GetImage.
  auto grabber = ShmGrabber::open();
  ASSERT_TRUE(grabber);
  EXPECT_TRUE((*grabber)->uses_shm());
  imaging::PixelBuffer given = imaging::PixelBuffer::allocate_shared(std::size_t(256) * 160 * 4);
  ASSERT_GE(given.fd(), 0);
  for (int way = 0; way < 3; ++way) {
    SCOPED_TRACE(way);
    const imaging::PixelRect rect{210, 130, 256, 160};
    auto frame = way == 0   ? (*grabber)->grab(rect, true)
                 : way == 1 ? (*grabber)->grab_into(rect, given.fd(), given.data())
                            : (*grabber)->grab_without_shm(rect);
    ASSERT_TRUE(frame) << frame.error().text();
    EXPECT_EQ(frame->data[(10 * 256 + 20) * 4 + 2], (pattern(20, 10) >> 16) & 255);
  }
  EXPECT_EQ(given.data()[(10 * 256 + 20) * 4 + 2], (pattern(20, 10) >> 16) & 255);
  // Memory given before stays attached; memory given after it was let go is other memory, and
  // gets the pixels all the same.
  given = imaging::PixelBuffer();
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    imaging::PixelBuffer next = imaging::PixelBuffer::allocate_shared(std::size_t(256) * 160 * 4);
    std::memset(next.data(), 0, next.size());
    ASSERT_TRUE((*grabber)->grab_into({210, 130, 256, 160}, next.fd(), next.data()));
    EXPECT_EQ(next.data()[(10 * 256 + 20) * 4 + 2], (pattern(20, 10) >> 16) & 255);
  }
  EXPECT_FALSE((*grabber)->grab({-1, 0, 10, 10}));
  EXPECT_FALSE((*grabber)->grab({0, 0, 100000, 10}));
}

// The window list of `display` must hold the window titled `title` with at least `w` × `h`.
void expect_listed(Capture& capture, const std::string& title, int x, int y, int w, int h, bool exact) {
  auto windows = capture.windows();
  ASSERT_TRUE(windows) << windows.error().text();
  const WindowInfo* found = find_title(*windows, title);
  ASSERT_NE(found, nullptr) << title << " not among " << windows->size() << " windows";
  EXPECT_EQ(found->app, "Testfenster");
  EXPECT_GT(found->pid, 0);
  if (exact) {
    EXPECT_EQ(found->frame, (Rect{double(x), double(y), double(w), double(h)}));
  } else {  // decorations make the frame larger than the window's content
    EXPECT_GE(found->frame.width, w);
    EXPECT_GE(found->frame.height, h);
    EXPECT_LT(found->frame.width, w + 100);
    EXPECT_LT(found->frame.height, h + 100);
  }
  EXPECT_EQ(find_title(*windows, "Eigenes Fenster"), nullptr);
  EXPECT_EQ(find_title(*windows, "Popup"), nullptr);
}

// A window of this process, which Dornak never lists.
struct OwnWindow {
  xcb_connection_t* c = nullptr;
  explicit OwnWindow(const std::string& display, int x = 5, int y = 5, int w = 200, int h = 200) {
    c = xcb_connect(display.c_str(), nullptr);
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t window = xcb_generate_id(c);
    const std::uint32_t white[] = {screen->white_pixel};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, std::int16_t(x), std::int16_t(y), std::uint16_t(w),
                      std::uint16_t(h), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL,
                      white);
    const char* title = "Eigenes Fenster";
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        std::uint32_t(std::strlen(title)), title);
    auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 11, "_NET_WM_PID"), nullptr);
    const std::uint32_t pid = std::uint32_t(getpid());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, r->atom, XCB_ATOM_CARDINAL, 32, 1, &pid);
    std::free(r);
    xcb_map_window(c, window);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  }
  ~OwnWindow() { xcb_disconnect(c); }
};

TEST(X11Capture, WindowListUnderAWindowManager) {
  if (session_display().empty()) GTEST_SKIP() << "no X display";
  OwnWindow own(session_display());
  TestWindow ours_by_class(session_display(), "Eigenes Fenster", 50, 50, 200, 200, {"class=Dornak"});
  TestWindow popup(session_display(), "Popup", 400, 400, 200, 200, {"override"});
  TestWindow window(session_display(), "Testfenster mit Rahmen", 300, 200, 320, 240);
  std::this_thread::sleep_for(300ms);  // the window manager updates its lists after mapping
  auto source = X11Source::open();
  ASSERT_TRUE(source);
  Capture capture(**source);
  expect_listed(capture, "Testfenster mit Rahmen", 300, 200, 320, 240, false);

  // Its image is its frame as it shows on the screen.
  auto grab = capture.window(window.id, false);
  ASSERT_TRUE(grab) << grab.error().text();
  EXPECT_GE(grab->image.width(), 320u);
  EXPECT_EQ(capture.window(0x7ffffff0, false).error(), CaptureError::no_window());
}

TEST(X11Capture, WindowListAndMonitorsWithoutAWindowManager) {
  PrivateXvfb xvfb("1280x720");
  ASSERT_FALSE(xvfb.display().empty()) << "Xvfb did not start";
  OwnWindow own(xvfb.display());
  TestWindow popup(xvfb.display(), "Popup", 400, 400, 200, 200, {"override"});
  TestWindow window(xvfb.display(), "Testfenster ohne Rahmen", 100, 80, 300, 200);
  auto source = X11Source::open({xvfb.display()});
  ASSERT_TRUE(source) << source.error().text();
  Capture capture(**source);
  expect_listed(capture, "Testfenster ohne Rahmen", 100, 80, 300, 200, true);

  auto content = capture.shareable_content();
  ASSERT_TRUE(content);
  ASSERT_EQ(content->displays.size(), 1u);
  EXPECT_EQ(content->displays[0].frame, (Rect{0, 0, 1280, 720}));

  // A WM_NAME of type STRING is Latin-1; _NET_WM_NAME wins where both are set.
  TestWindow legacy(xvfb.display(), "-", 10, 10, 100, 80, {"latin1=Größe"});
  TestWindow both(xvfb.display(), "Maße ✓", 120, 10, 100, 80, {"latin1=Alt"});
  auto titled = capture.windows();
  ASSERT_TRUE(titled);
  EXPECT_NE(find_title(*titled, "Größe"), nullptr);
  EXPECT_NE(find_title(*titled, "Maße ✓"), nullptr);
  EXPECT_EQ(find_title(*titled, "Alt"), nullptr);

  // A window that vanishes is simply gone from the next list.
  { TestWindow brief(xvfb.display(), "Kurz", 10, 10, 100, 100); }
  std::this_thread::sleep_for(200ms);
  auto after = capture.windows();
  ASSERT_TRUE(after);
  EXPECT_EQ(find_title(*after, "Kurz"), nullptr);
}

int pattern_errors(const imaging::Image& image, int x0, int y0, int w, int h, int px, int py);

// Without a compositing manager a covered window still gives its own pixels, and a window that
// is not shown gives no image at all rather than what lies beneath it.
TEST(X11Capture, CoveredWindowGivesItsOwnPixelsOnAPlainServer) {
  PrivateXvfb xvfb("800x600");
  ASSERT_FALSE(xvfb.display().empty()) << "Xvfb did not start";
  TestWindow window(xvfb.display(), "Verdeckt", 100, 100, 300, 200);
  TestWindow cover(xvfb.display(), "Davor", 150, 150, 200, 200);
  TestWindow hidden(xvfb.display(), "Versteckt", 200, 100, 200, 200, {"unmapped"});
  auto source = X11Source::open({xvfb.display()});
  ASSERT_TRUE(source);
  Capture capture(**source);
  auto grab = capture.window(window.id, false);
  ASSERT_TRUE(grab) << grab.error().text();
  EXPECT_EQ(grab->image.width(), 300u);
  EXPECT_EQ(pattern_errors(grab->image, 0, 0, 300, 200, 0, 0), 0) << "the covering window is in the capture";
  // The screen itself is as it was: the cover still shows over the window.
  auto shots = capture.all_displays(false);
  ASSERT_TRUE(shots);
  EXPECT_EQ(pattern_errors(shots->front().image, 150, 150, 200, 200, 150, 150), 0);
  EXPECT_EQ(capture.window(hidden.id, false).error(), CaptureError::no_window());

  // A program that no longer paints (hung) cannot show what the cover hides: an error, never the
  // cover's pixels as its window.
  kill(window.child.pid, SIGSTOP);
  const auto start = std::chrono::steady_clock::now();
  auto hung = capture.window(window.id, false);
  kill(window.child.pid, SIGCONT);
  ASSERT_FALSE(hung);
  EXPECT_EQ(hung.error().text(), "Bildschirmaufnahme: " + std::string(kNotRepaintedText));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  auto again = capture.window(window.id, false);
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(pattern_errors(again->image, 0, 0, 300, 200, 0, 0), 0);
}

// Open descriptors of this process that name the shared memory of image buffers.
int image_memory_descriptors() {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const auto target = std::filesystem::read_symlink(entry.path(), error);
    count += !error && target.string().find("memfd:dornak-image") != std::string::npos;
  }
  return count;
}

TEST(X11Capture, TheMemoryKeptForTheNextGrabGoesOnceGrabsStop) {
  PrivateXvfb xvfb("1024x768");
  ASSERT_FALSE(xvfb.display().empty()) << "Xvfb did not start";
  // What earlier tests left kept goes first: out of the keep, then its descriptors closed.
  imaging::PixelBuffer::hold_shared_for(0ms);
  for (int i = 0; i < 250 && (imaging::PixelBuffer::kept_shared() > 0 || image_memory_descriptors() > 0); ++i)
    std::this_thread::sleep_for(20ms);
  imaging::PixelBuffer::hold_shared_for(1000ms);
  const int before = image_memory_descriptors();
  X11Options options{xvfb.display()};
  options.hold_memory = 1000ms;
  auto source = X11Source::open(options);
  ASSERT_TRUE(source);
  Capture capture(**source);
  for (int round = 0; round < 2; ++round) {
    auto shots = capture.all_displays(false);
    ASSERT_TRUE(shots);
    ASSERT_GE(shots->front().image.shared_fd(), 0);
  }
  // Right after the grabs their memory is kept (by the server's attachment and for the next image).
  EXPECT_GT(image_memory_descriptors(), before);
  const auto start = std::chrono::steady_clock::now();
  while (image_memory_descriptors() > before && std::chrono::steady_clock::now() - start < 5s) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(image_memory_descriptors(), before);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 500ms);
  // The next grab works as the first did.
  auto again = capture.all_displays(false);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->front().image.width(), 1024u);
  imaging::PixelBuffer::hold_shared_for(imaging::PixelBuffer::kSharedHold);
}

TEST(X11Capture, AStuckServerTimesOutAndALostOneIsAnError) {
  PrivateXvfb xvfb("640x480");
  ASSERT_FALSE(xvfb.display().empty()) << "Xvfb did not start";
  auto source = X11Source::open({xvfb.display()});
  ASSERT_TRUE(source);
  Capture capture(**source, 300ms);
  ASSERT_TRUE(capture.windows());

  kill(xvfb.server().pid, SIGSTOP);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(capture.windows().error(), CaptureError::timeout());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  kill(xvfb.server().pid, SIGCONT);

  xvfb.server().kill_now();
  std::this_thread::sleep_for(100ms);
  auto lost = Capture(**source, 2s).all_displays(false);
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error().text(), "Bildschirmaufnahme: Verbindung zur X-Anzeige verloren");
  EXPECT_FALSE(Capture(**source, 2s).display_info_under_cursor());
}

// Counts the pixels of `shot` in the window-sized area at (x, y) that differ from the test pattern.
int pattern_errors(const imaging::Image& image, int x0, int y0, int w, int h, int px, int py) {
  int wrong = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const std::uint8_t* p = image.row(std::uint32_t(y0 + y)) + (x0 + x) * 4;
      const std::uint32_t rgb = std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2];
      wrong += rgb != pattern(x0 + x - px, y0 + y - py);
    }
  }
  return wrong;
}

// Sets the root window's background to one colour, as `xsetroot -solid` does (no wallpaper
// property names it).
void set_root_colour(const std::string& display, std::uint32_t rgb) {
  xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  xcb_change_window_attributes(c, screen->root, XCB_CW_BACK_PIXEL, &rgb);
  xcb_clear_area(c, 0, screen->root, 0, 0, 0, 0);
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  xcb_disconnect(c);
}

std::uint32_t rgb_at(const imaging::Image& image, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = image.row(y) + x * 4;
  return std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2];
}

// The wallpaper setter's stand-in, its tile the screen or `tile` (width, height).
struct Wallpaper {
  Child child;
  explicit Wallpaper(const std::string& display, std::vector<std::string> tile = {})
      : child(
            [&] {
              std::vector<std::string> a = {CAPTURE_TEST_WALLPAPER};
              a.insert(a.end(), tile.begin(), tile.end());
              return a;
            }(),
            {"DISPLAY=" + display}) {
    EXPECT_EQ(read_line(child.out, 10s).rfind("ready", 0), 0u) << "the wallpaper was not set";
  }
};

DisplayShot screen_now(Source& source) {
  auto shots = Capture(source).all_displays(false);
  EXPECT_TRUE(shots) << shots.error().text();
  return std::move(shots->front());
}

// Without a compositing manager: where only the desktop lies beneath our window, the capture
// shows the desktop's background there, never a hole; over another program's window, whose pixels
// the server keeps nowhere, our window stays in.
TEST(X11Capture, OwnWindowsShowTheDesktopBackgroundBeneathThem) {
  PrivateXvfb xvfb("800x600");
  ASSERT_FALSE(xvfb.display().empty()) << "Xvfb did not start";
  auto source = X11Source::open({xvfb.display()});
  ASSERT_TRUE(source);
  OwnWindow own(xvfb.display(), 20, 20, 120, 90);

  set_root_colour(xvfb.display(), 0x3060c0);
  EXPECT_EQ(rgb_at(screen_now(**source).image, 40, 40), 0x3060c0u) << "the root's own background";
  {
    Wallpaper wallpaper(xvfb.display());
    EXPECT_EQ(pattern_errors(screen_now(**source).image, 20, 20, 120, 90, 0, 0), 0) << "the wallpaper beneath";
  }
  {
    Wallpaper tiled(xvfb.display(), {"64", "48"});
    const DisplayShot shot = screen_now(**source);
    int wrong = 0;
    for (std::uint32_t y = 20; y < 110; ++y) {
      for (std::uint32_t x = 20; x < 140; ++x) wrong += rgb_at(shot.image, x, y) != pattern(int(x % 64), int(y % 48));
    }
    EXPECT_EQ(wrong, 0) << "a small wallpaper is tiled from the screen's corner";
  }

  TestWindow other(xvfb.display(), "Muster", 400, 300, 200, 150);
  OwnWindow over(xvfb.display(), 450, 350, 60, 60);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(rgb_at(screen_now(**source).image, 470, 370), 0xffffffu) << "our window stays in, as it shows";
}

// A window of ours that goes while the screen is read (the welcome closing as the area capture
// it started freezes the screen) is left out as one that stays, whenever it goes.
TEST(X11Capture, AnOwnWindowThatGoesDuringTheGrabIsLeftOut) {
  PrivateXvfb xvfb("800x600");
  ASSERT_FALSE(xvfb.display().empty()) << "Xvfb did not start";
  auto source = X11Source::open({xvfb.display()});
  ASSERT_TRUE(source);
  set_root_colour(xvfb.display(), 0x3060c0);
  int shown = 0;
  for (int round = 0; round < 40; ++round) {
    auto own = std::make_unique<OwnWindow>(xvfb.display(), 0, 0, 800, 600);
    std::thread closing([&own, delay = std::chrono::microseconds(400 * (round % 10))] {
      std::this_thread::sleep_for(delay);
      own.reset();
    });
    shown += rgb_at(screen_now(**source).image, 400, 300) != 0x3060c0u;
    closing.join();
  }
  EXPECT_EQ(shown, 0) << "captures of 40 in which the closing window stayed";
}

TEST(X11Capture, OwnWindowsAreLeftOutOfDisplayCapturesWhenComposited) {
  PrivateXvfb xvfb("800x600");
  ASSERT_FALSE(xvfb.display().empty()) << "Xvfb did not start";
  Wallpaper wallpaper(xvfb.display());  // which a compositing manager paints the desktop with
  // What a compositing manager does: every top-level window keeps its pixels offscreen.
  xcb_connection_t* compositor = xcb_connect(xvfb.display().c_str(), nullptr);
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(compositor)).data;
  std::free(xcb_composite_query_version_reply(compositor, xcb_composite_query_version(compositor, 0, 4), nullptr));
  xcb_composite_redirect_subwindows(compositor, screen->root, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
  std::free(xcb_get_input_focus_reply(compositor, xcb_get_input_focus(compositor), nullptr));

  TestWindow window(xvfb.display(), "Muster", 300, 300, 256, 160, {"override"});
  OwnWindow own(xvfb.display(), 340, 320, 100, 80);
  std::this_thread::sleep_for(100ms);
  auto source = X11Source::open({xvfb.display()});
  ASSERT_TRUE(source);
  EXPECT_EQ(pattern_errors(screen_now(**source).image, 300, 300, 256, 160, 300, 300), 0)
      << "our window shows in the capture";

  // A window's capture shows all of it, also where another window covers it, and also when its
  // program no longer paints: the compositing manager keeps what it painted last.
  OwnWindow cover(xvfb.display(), 280, 280, 60, 60);
  std::this_thread::sleep_for(100ms);
  kill(window.child.pid, SIGSTOP);
  auto grab = Capture(**source).window(window.id, false);
  kill(window.child.pid, SIGCONT);
  ASSERT_TRUE(grab) << grab.error().text();
  EXPECT_EQ(grab->image.width(), 256u);
  EXPECT_EQ(pattern_errors(grab->image, 0, 0, 256, 160, 0, 0), 0);
  // Where nothing but the desktop is under our window, the desktop shows.
  OwnWindow alone(xvfb.display(), 20, 20, 50, 50);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(pattern_errors(screen_now(**source).image, 20, 20, 50, 50, 0, 0), 0);
  xcb_disconnect(compositor);
}

}  // namespace
}  // namespace dornak::capture::platform
