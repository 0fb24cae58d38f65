// Recording benchmark. Run it with
//
//   bench/run recording                        (all cores)
//   taskset -c 0,1 bench/run recording         (two cores, the X servers too)
//
//   bench/run recording [SECONDS] [1080p|5k]   (one screen size only)
//
// It starts its own Xvfb servers (1920×1080 and 5120×2880) with a window whose tiles change all
// the time, records 10 s of each screen whole, and prints, for every run: frames kept in the film
// against the frames expected at the chosen rate, the rate in effect in the end (the chosen one,
// or the lower one the recording fell back to when the machine could not hold it) with the ticks
// at that rate, frames dropped because the encoder lagged and grab ticks missed; then where a
// frame's time went (the grab and its conversion on the grab thread, H.264 and the MP4 writing
// on the encoder thread) and each thread's busy time against the frame budget of the chosen
// rate (below 1 it keeps up), CPU time per frame, the process's peak memory and the film's size.
// The reference runs grab the same frames without converting or encoding.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "capture/capture.h"
#include "capture/platform/recording_encoder.h"
#include "capture/platform/recording_x11.h"
#include "capture/platform/x11_source.h"
#include "capture/recording.h"
#include "capture/recording_frames.h"
#include "support/xvfb.h"

namespace {

using namespace dornak::capture;
using namespace dornak::capture::platform;
namespace fs = std::filesystem;

// The process's peak resident memory in MB since the last `reset_peak_memory`.
double peak_memory() {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return 0;
  char line[256];
  long kilobytes = 0;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::sscanf(line, "VmHWM: %ld kB", &kilobytes) == 1) break;
  }
  std::fclose(status);
  return static_cast<double>(kilobytes) / 1024.0;
}

void reset_peak_memory() {
  if (std::FILE* refs = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", refs);
    std::fclose(refs);
  }
}

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// A full-screen window of coloured tiles; every 16 ms a tenth of them change colour and a bar
// moves across, so that every grabbed frame differs from the one before all over the screen.
class ChangingScreen {
 public:
  ChangingScreen() {
    c_ = xcb_connect(nullptr, nullptr);
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    width_ = screen->width_in_pixels;
    height_ = screen->height_in_pixels;
    window_ = xcb_generate_id(c_);
    const std::uint32_t values[] = {screen->black_pixel, 1};
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, width_, height_, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT,
                      values);
    xcb_map_window(c_, window_);
    gc_ = xcb_generate_id(c_);
    xcb_create_gc(c_, gc_, window_, 0, nullptr);
    xcb_flush(c_);
    thread_ = std::thread([this] { animate(); });
  }
  ~ChangingScreen() {
    running_ = false;
    thread_.join();
    xcb_disconnect(c_);
  }

 private:
  void animate() {
    constexpr int kTile = 64;
    std::mt19937 random(7);
    const int columns = width_ / kTile + 1;
    const int rows = height_ / kTile + 1;
    std::vector<xcb_rectangle_t> tiles;
    for (int step = 0; running_; ++step) {
      for (int colour = 0; colour < 8; ++colour) {
        tiles.clear();
        for (int i = 0; i < columns * rows / 80; ++i) {
          const int t = static_cast<int>(random() % static_cast<unsigned>(columns * rows));
          tiles.push_back({static_cast<std::int16_t>(t % columns * kTile),
                           static_cast<std::int16_t>(t / columns * kTile), kTile, kTile});
        }
        const std::uint32_t pixel[] = {static_cast<std::uint32_t>(random() & 0xffffff)};
        xcb_change_gc(c_, gc_, XCB_GC_FOREGROUND, pixel);
        xcb_poly_fill_rectangle(c_, window_, gc_, static_cast<std::uint32_t>(tiles.size()), tiles.data());
      }
      const std::uint32_t white[] = {0xffffff};
      xcb_change_gc(c_, gc_, XCB_GC_FOREGROUND, white);
      const xcb_rectangle_t bar{static_cast<std::int16_t>((step * 16) % width_), 0, 24, height_};
      xcb_poly_fill_rectangle(c_, window_, gc_, 1, &bar);
      free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
      std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
  }

  xcb_connection_t* c_;
  xcb_window_t window_ = 0;
  xcb_gcontext_t gc_ = 0;
  std::uint16_t width_ = 0, height_ = 0;
  std::atomic<bool> running_{true};
  std::thread thread_;
};

struct Run {
  std::string label;
  bool encode = true;
  std::optional<EncoderSettings> settings;
};

void record(const Run& run, const Rect& area, double seconds, const fs::path& film) {
  auto stats = std::make_shared<RecordingStats>();
  RecordingOptions options;
  options.encode = run.encode;
  options.settings = run.settings;
  options.stats = stats;
  auto source = X11Source::open();
  auto content = source ? Capture(**source).shareable_content() : tl::unexpected(source.error());
  if (!content || content->displays.empty()) {
    std::printf("  %-32s no display\n", run.label.c_str());
    return;
  }
  reset_peak_memory();
  const double cpu_before = cpu_seconds();
  auto recording = start_recording_with(x11_recording_backend(options), content->displays.front().id, area, film);
  if (!recording) {
    std::printf("  %-32s %s\n", run.label.c_str(), recording.error().text().c_str());
    return;
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  auto stopped = std::move(*recording).stop();
  const double cpu = cpu_seconds() - cpu_before;
  const auto written = stats->frames_written.load();
  const int rate = run.settings ? run.settings->frames_per_second : kMaxFramesPerSecond;
  const auto expected = static_cast<long long>(seconds * rate);
  // The ticks at the rate in effect: every grab tried, dropped or skipped.
  const long long ticks = stats->frames_grabbed.load() + stats->frames_dropped.load() + stats->ticks_missed.load();
  std::printf(
      "  %-38s kept %4lld of %4lld frames expected at %2d fps (%.2f), %2d fps in the end (%lld ticks), "
      "dropped %lld, missed %lld\n",
      run.label.c_str(), static_cast<long long>(written), expected, rate,
      static_cast<double>(written) / static_cast<double>(std::max(1LL, expected)),
      run.encode ? stats->frames_per_second.load() : rate, ticks, static_cast<long long>(stats->frames_dropped.load()),
      static_cast<long long>(stats->ticks_missed.load()));
  const double frames = static_cast<double>(std::max<std::int64_t>(1, written));
  auto per_frame = [&](const std::atomic<std::int64_t>& nanoseconds) {
    return static_cast<double>(nanoseconds.load()) / 1e6 / frames;
  };
  const double budget = 1000.0 / rate;
  const double grab = static_cast<double>(stats->grab_nanoseconds.load()) / 1e6 /
                      static_cast<double>(std::max<std::int64_t>(1, stats->frames_grabbed.load()));
  std::printf("  %-38s grab %5.1f", "", grab);
  if (run.encode) {
    std::error_code ignored;
    const double convert = per_frame(stats->convert_nanoseconds);
    std::printf(
        " + convert %5.1f | encode %5.1f + write %4.1f ms a frame; of the %.1f ms budget: grab thread %.2f, "
        "encoder thread %.2f; CPU %6.1f ms a frame, peak memory %.0f MB, film %.1f MB",
        convert, per_frame(stats->h264_nanoseconds), per_frame(stats->write_nanoseconds), budget,
        (grab + convert) / budget, per_frame(stats->encode_nanoseconds) / budget, 1000.0 * cpu / frames, peak_memory(),
        static_cast<double>(fs::file_size(film, ignored)) / 1e6);
  } else {
    std::printf(" ms a frame; of the %.1f ms budget: grab thread %.2f; CPU %6.1f ms a frame, peak memory %.0f MB",
                budget, grab / budget, 1000.0 * cpu / frames, peak_memory());
  }
  std::printf("%s\n", stopped ? "" : ("  " + stopped.error().text()).c_str());
  fs::remove(film);
}

void screen(const std::string& size, const std::vector<Run>& runs, double seconds) {
  dornak::testing::PrivateXvfb server(size);
  const std::string display = server.display();
  if (display.empty()) {
    std::printf("%s: Xvfb did not start\n", size.c_str());
    return;
  }
  setenv("DISPLAY", display.c_str(), 1);
  ChangingScreen changing;
  const auto x = size.find('x');
  const Rect area{0, 0, std::stod(size.substr(0, x)), std::stod(size.substr(x + 1))};
  std::printf("%s whole screen, %.0f s, %u cores:\n", size.c_str(), seconds, usable_cores());
  const fs::path film = fs::temp_directory_path() / ("dornak-recording-bench-" + std::to_string(getpid()) + ".mp4");
  for (const Run& run : runs) record(run, area, seconds, film);
}

}  // namespace

int main(int argc, char** argv) {
  // recording_bench [SECONDS] [1080p|5k]
  const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
  const std::string only = argc > 2 ? argv[2] : "";
  const unsigned cores = usable_cores();
  const EncoderSettings hd = encoder_settings_for(1920, 1080, cores);
  const EncoderSettings uhd = encoder_settings_for(5120, 2880, cores);
  auto with = [](EncoderSettings s, const char* preset, int rate) {
    s.preset = preset;
    s.frames_per_second = rate;
    return s;
  };
  auto label = [](const EncoderSettings& s, const char* note) {
    return "H.264 " + s.preset + " " + std::to_string(s.frames_per_second) + " fps" + note;
  };
  const EncoderSettings hd_medium = with(hd, "medium", hd.frames_per_second);
  if (only != "5k")
    screen("1920x1080",
           {{"reference: grab only", false, hd},
            {label(hd, " (chosen)"), true, hd},
            {label(hd_medium, ""), true, hd_medium}},
           seconds);
  std::vector<Run> uhd_runs = {{"reference: grab only", false, uhd}, {label(uhd, " (chosen)"), true, uhd}};
  if (uhd.frames_per_second != kMaxFramesPerSecond) {
    const EncoderSettings full = with(uhd, uhd.preset.c_str(), kMaxFramesPerSecond);
    uhd_runs.push_back({"reference: grab only 30 fps", false, full});
    uhd_runs.push_back({label(full, ""), true, full});
  }
  EncoderSettings uhd_frame_threads = uhd;
  uhd_frame_threads.sliced_threads = false;
  uhd_runs.push_back({label(uhd_frame_threads, ", frame threads"), true, uhd_frame_threads});
  const EncoderSettings uhd_veryfast = with(uhd, "veryfast", uhd.frames_per_second);
  uhd_runs.push_back({label(uhd_veryfast, ""), true, uhd_veryfast});
  if (only != "1080p") screen("5120x2880", uhd_runs, seconds);
  return 0;
}
