// Recording on the real X11 display: films read back with ffprobe.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "capture/capture.h"
#include "capture/platform/x11_source.h"
#include "capture/recording.h"

namespace dornak::capture::platform {
namespace {

namespace fs = std::filesystem;

// A window over the top-left of the screen with a bar that moves every few milliseconds, so
// that every grabbed frame differs from the one before.
class MovingPattern {
 public:
  MovingPattern() {
    c_ = xcb_connect(nullptr, nullptr);
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    window_ = xcb_generate_id(c_);
    // The values follow the order of their mask bits, lowest first: the background pixel, then
    // override-redirect. The 1 keeps a window manager from moving or framing the window, so it
    // stays at (0, 0) where the tests record.
    const std::uint32_t values[] = {screen->black_pixel, 1};
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 800, 600, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(c_, window_);
    gc_ = xcb_generate_id(c_);
    // On a TrueColor screen this is red 255, green 128, blue 0, the colour the film test looks
    // for.
    const std::uint32_t colour[] = {0xff8000};
    xcb_create_gc(c_, gc_, window_, XCB_GC_FOREGROUND, colour);
    xcb_flush(c_);
    // Started last, once the window and the graphics context exist, because animate() uses both at
    // once.
    thread_ = std::thread([this] { animate(); });
  }
  ~MovingPattern() {
    // The order matters: the flag ends the loop, the join waits for its last round, and the
    // connection may close after that because the thread draws through it.
    running_ = false;
    thread_.join();
    xcb_disconnect(c_);
  }

 private:
  void animate() {
    for (int step = 0; running_; ++step) {
      const xcb_rectangle_t clear{0, 0, 800, 600};
      xcb_clear_area(c_, 0, window_, clear.x, clear.y, clear.width, clear.height);
      // The bar's left edge runs from 100 to 399 and then jumps back to 100: step 299 gives 399,
      // step 300 gives 100. It covers the rows 100 to 299.
      const xcb_rectangle_t bar{static_cast<std::int16_t>(100 + step % 300), 100, 20, 200};
      xcb_poly_fill_rectangle(c_, window_, gc_, 1, &bar);
      xcb_aux_sync();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // Asks for a cheap reply and waits for it. The server handles a connection's requests in order,
  // so the reply shows that the drawing before it is done, and the loop cannot queue steps faster
  // than they are drawn.
  void xcb_aux_sync() { free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

  xcb_connection_t* c_;
  xcb_window_t window_;
  xcb_gcontext_t gc_;
  // Atomic because the destructor sets it while the drawing thread reads it.
  std::atomic<bool> running_{true};
  std::thread thread_;
};

// Collects the standard output of a shell command, binary bytes included, since each block is
// appended by its length. The exit status is dropped: a command that fails shows up as empty or
// short output, as does a pipe that could not be opened.
std::string run(const std::string& command) {
  std::string out;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  char buffer[4096];
  for (std::size_t n = 0; pipe && (n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) out.append(buffer, n);
  return out;
}

// The id of the first display, as the capture module reports it.
std::uint32_t first_display() {
  auto source = X11Source::open();
  if (!source) return 0;
  auto content = Capture(**source).shareable_content();
  if (!content || content->displays.empty()) return 0;
  return content->displays.front().id;
}

// The process id in the folder's name keeps parallel test runs apart. The tests of one run share
// the folder and may remove it whole, since each call creates it again.
fs::path scratch(const std::string& name) {
  const fs::path folder = fs::temp_directory_path() / ("dornak-recording-" + std::to_string(getpid()));
  fs::create_directories(folder);
  return folder / name;
}

TEST(RecordingDesktop, ThreeSecondsOfAMovingPatternBecomeAnH264Film) {
  MovingPattern pattern;
  const fs::path film = scratch("moving.mp4");
  auto recording = start_recording(first_display(), Rect{100, 100, 301, 201}, film);
  ASSERT_TRUE(recording) << recording.error().text();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  auto stopped = std::move(*recording).stop();
  ASSERT_TRUE(stopped) << stopped.error().text();

  const auto probe =
      nlohmann::json::parse(run("ffprobe -v error -select_streams v:0 -count_frames -show_entries "
                                "stream=codec_name,width,height,nb_read_frames:format=duration -of json '" +
                                film.string() + "'"));
  const auto& stream = probe.at("streams").at(0);
  EXPECT_EQ(stream.at("codec_name"), "h264");
  // The 301 × 201 area has odd sides; the film is expected with even ones, rounded up to 302 ×
  // 202.
  EXPECT_EQ(stream.at("width"), 302);
  EXPECT_EQ(stream.at("height"), 202);
  const int frames = std::stoi(stream.at("nb_read_frames").get<std::string>());
  // Over three seconds these bounds mean roughly 27 to 31 frames a second, which leaves room for a
  // slow start and a late stop.
  EXPECT_GE(frames, 80);
  EXPECT_LE(frames, 92);
  const double duration = std::stod(probe.at("format").at("duration").get<std::string>());
  EXPECT_NEAR(duration, 3.0, 0.25);

  // The bar keeps its orange (0xff8000) through the conversion, so the film's chroma planes sit
  // where the encoder reads them.
  const std::string rgb = run("ffmpeg -v error -i '" + film.string() + "' -frames:v 1 -f rawvideo -pix_fmt rgb24 -");
  // Three bytes per pixel, 183012 in all. A decoder that failed leaves the output empty and is
  // caught here, before the loop reads triples.
  ASSERT_EQ(rgb.size(), 302u * 202u * 3u);
  long sums[3] = {0, 0, 0}, bright = 0;
  for (std::size_t i = 0; i < rgb.size(); i += 3) {
    // Red of 200 or more picks out the bar's pixels, as the background is black.
    if (static_cast<unsigned char>(rgb[i]) < 200) continue;
    ++bright;
    for (int c = 0; c < 3; ++c) sums[c] += static_cast<unsigned char>(rgb[i + c]);
  }
  // The bar fills 20 × 200 = 4000 pixels of the area when it is wholly inside; 3000 allows for
  // edges blurred by the encoder. Passing this also keeps the divisions by `bright` below from
  // dividing by zero.
  ASSERT_GT(bright, 20 * 150) << "the bar is in the film";
  // The averages should lie near the bar's green of 128 and blue of 0, with room for the loss in
  // the colour conversion and the encoding.
  EXPECT_GT(sums[1] / bright, 100) << "green";
  EXPECT_LT(sums[1] / bright, 160) << "green";
  EXPECT_LT(sums[2] / bright, 50) << "blue";
  fs::remove_all(film.parent_path());
}

TEST(RecordingDesktop, TheCursorIsInTheFilm) {
  MovingPattern pattern;  // black where the pointer goes
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  xcb_warp_pointer(c, XCB_NONE, root, 0, 0, 0, 0, 600, 450);
  // Waits until the server has handled the warp; without the round trip the recording could start
  // with the pointer still elsewhere.
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  xcb_disconnect(c);

  const fs::path film = scratch("cursor.mp4");
  auto recording = start_recording(first_display(), Rect{550, 400, 100, 100}, film);
  ASSERT_TRUE(recording) << recording.error().text();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_TRUE(std::move(*recording).stop());

  // The first frame as grey pixels: the pointer's tip sits at (50, 50) of the film.
  const std::string grey = run("ffmpeg -v error -i '" + film.string() + "' -frames:v 1 -f rawvideo -pix_fmt gray -");
  ASSERT_EQ(grey.size(), 100u * 100u);
  // The brightest grey value in the box from (x0, y0) up to but not including (x1, y1); the 100 is
  // the film's width, so one row of bytes.
  auto brightest = [&](int x0, int y0, int x1, int y1) {
    int most = 0;
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) most = std::max(most, int(static_cast<unsigned char>(grey[y * 100 + x])));
    }
    return most;
  };
  // The box reaches 10 pixels left of and above the tip and further to the right and below, where
  // an arrow's body lies.
  EXPECT_GT(brightest(40, 40, 70, 75), 150) << "a pointer near the middle";
  EXPECT_LT(brightest(0, 0, 30, 30), 40) << "black elsewhere";
  fs::remove_all(film.parent_path());
}

// An area that reaches past the display's right and bottom edges records only the part on the
// display: the film is that part's size, and the area is not moved inside.
TEST(RecordingDesktop, AnAreaPastTheEdgeIsClipped) {
  auto source = X11Source::open();
  ASSERT_TRUE(source);
  auto content = Capture(**source).shareable_content();
  ASSERT_TRUE(content);
  const Display& display = content->displays.front();
  const fs::path film = scratch("edge.mp4");
  auto recording =
      start_recording(display.id, Rect{display.frame.width - 60, display.frame.height - 40, 300, 200}, film);
  ASSERT_TRUE(recording) << recording.error().text();
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  ASSERT_TRUE(std::move(*recording).stop());
  const auto probe = nlohmann::json::parse(
      run("ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of json '" + film.string() + "'"));
  // The area is given in the display's own units and the film in pixels: at a scale of 2 the 60 ×
  // 40 become 120 × 80.
  EXPECT_EQ(probe.at("streams").at(0).at("width"), int(60 * display.scale));
  EXPECT_EQ(probe.at("streams").at(0).at("height"), int(40 * display.scale));

  // This area starts 10 units past the right edge, so clipping leaves nothing and the start itself
  // has to fail.
  auto outside = start_recording(display.id, Rect{display.frame.width + 10, 0, 100, 100}, scratch("outside.mp4"));
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().text(), "Bildschirmaufnahme: Bereich liegt außerhalb des Bildschirms");
  fs::remove_all(film.parent_path());
}

TEST(RecordingDesktop, UnknownDisplayIsNoDisplay) {
  auto recording = start_recording(0xdead, Rect{0, 0, 100, 100}, scratch("none.mp4"));
  ASSERT_FALSE(recording);
  EXPECT_EQ(recording.error().kind(), CaptureError::Kind::NoDisplay);
  EXPECT_EQ(recording.error().text(), "Kein Bildschirm gefunden");
}

TEST(RecordingDesktop, StopAfterTheStreamFailedGivesItsMessage) {
  // A file size limit of 1 KiB lets the output start and makes its later writes fail ("File too
  // large"); SIGXFSZ is ignored so that the write fails instead of ending the process.
  MovingPattern pattern;
  const fs::path film = scratch("limited.mp4");
  rlimit previous{};
  getrlimit(RLIMIT_FSIZE, &previous);
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit limited = previous;
  // Just the soft limit is lowered; the hard one stays, so the process may raise the soft one
  // again without privileges.
  limited.rlim_cur = 1024;
  setrlimit(RLIMIT_FSIZE, &limited);

  auto recording = start_recording(first_display(), Rect{0, 0, 640, 480}, film);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  // Starts out as a success, which is never judged if the recording did not start: the first
  // assertion below then ends the test.
  Result<void, CaptureError> stopped;
  if (recording) stopped = std::move(*recording).stop();
  // Restored before the assertions, because a failing ASSERT leaves the test at once and the limit
  // and the ignored signal hold for the whole process, later tests included.
  setrlimit(RLIMIT_FSIZE, &previous);
  std::signal(SIGXFSZ, old_handler);

  ASSERT_TRUE(recording) << recording.error().text();
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().kind(), CaptureError::Kind::System);
  // rfind with position 0 can match at the very start alone, so this checks the prefix.
  EXPECT_EQ(stopped.error().text().rfind("Bildschirmaufnahme: ", 0), 0u) << stopped.error().text();
  EXPECT_NE(stopped.error().text().find("File too large"), std::string::npos) << stopped.error().text();
  fs::remove_all(film.parent_path());
}

TEST(RecordingDesktop, AFullFileSystemEndsTheRecordingAtOnceAndKeepsItsWholeFragments) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  MovingPattern pattern;
  const fs::path small = scratch("small");
  fs::create_directories(small);
  ASSERT_EQ(std::system(("mount -t tmpfs -o size=24k tmpfs '" + small.string() + "'").c_str()), 0);
  // Undoes the mount on every way out of the test, failed assertions included. It is declared
  // before the recording and so destroyed after it. The lazy unmount works even while a file is
  // still open, and it has to come before the folder is removed.
  struct Unmount {
    fs::path at;
    ~Unmount() {
      std::system(("umount -l '" + at.string() + "'").c_str());
      fs::remove_all(at.parent_path());
    }
  } unmount{small};
  const fs::path film = small / "voll.mp4";

  // Declared before the recording, since the callback holds a reference to it, and atomic because
  // this thread polls it while the callback may run on another.
  std::atomic<bool> failed{false};
  auto recording = start_recording(first_display(), Rect{0, 0, 640, 480}, film, [&] { failed = true; });
  ASSERT_TRUE(recording) << recording.error().text();
  const auto begun = std::chrono::steady_clock::now();
  while (!failed && std::chrono::steady_clock::now() - begun < std::chrono::seconds(60)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(failed) << "the disk never filled: " << fs::file_size(film) << " bytes";
  // Told at the first failure: nothing more is grabbed, so the stop has nothing left to wait for.
  const auto told = std::chrono::steady_clock::now();
  auto stopped = std::move(*recording).stop();
  EXPECT_LT(std::chrono::steady_clock::now() - told, std::chrono::seconds(2));
  ASSERT_FALSE(stopped);
  EXPECT_NE(stopped.error().text().find("No space left on device"), std::string::npos) << stopped.error().text();

  // What is left plays whole: the fragments written before, cut where the last whole one ends.
  ASSERT_TRUE(fs::exists(film)) << "the first fragments fit the disk";
  const auto probe =
      nlohmann::json::parse(run("ffprobe -v error -select_streams v:0 -count_frames -show_entries "
                                "stream=nb_read_frames -of json '" +
                                film.string() + "'"));
  EXPECT_GE(std::stoi(probe.at("streams").at(0).at("nb_read_frames").get<std::string>()), 30);
  // Decodes the whole film and throws the pictures away. Errors go to standard error, which run()
  // does not read by itself, hence the 2>&1; empty output means that the decoder had no complaint.
  EXPECT_EQ(run("ffmpeg -v error -i '" + film.string() + "' -f null - 2>&1"), "");
}

}  // namespace
}  // namespace dornak::capture::platform
