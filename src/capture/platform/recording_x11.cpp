// Recording on X11: MIT-SHM grabs of the display's pixel rectangle at up to 30 frames a second,
// the XFixes cursor drawn in, and an encoder thread that turns them into the film.
//
// The grab thread writes each frame straight into a free slot of one shared-memory segment and
// stamps it with the time of the grab; the encoder thread converts and encodes the slots in order
// and gives them back. When the encoder falls behind and no slot is free, the frame is dropped, so
// the film keeps the real time and loses smoothness instead of stretching.
#include "capture/platform/recording_x11.h"

#include <sched.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

namespace dornak::capture::platform {
namespace {

using SteadyClock = std::chrono::steady_clock;
constexpr auto kFrameInterval = std::chrono::nanoseconds(1'000'000'000 / kMaxFramesPerSecond);
// Memory for frames waiting for the encoder: about a second of 1080p, a few frames of 5K.
constexpr std::size_t kSlotBudget = 256u << 20;
constexpr std::size_t kMinSlots = 3;
constexpr std::size_t kMaxSlots = kMaxFramesPerSecond;
// libx264 takes no larger picture.
constexpr std::uint64_t kMaxFilmSide = 16384;

CaptureError system_error(std::string message) { return CaptureError::system(std::move(message)); }

std::int64_t nanoseconds_since(SteadyClock::time_point from) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now() - from).count();
}

struct Connection {
  xcb_connection_t* c = nullptr;
  ~Connection() {
    if (c != nullptr) xcb_disconnect(c);
  }
};

// A display as X11 shows it: RandR monitor geometry in root-window pixels.
struct PixelDisplay {
  std::uint32_t id = 0;
  int x = 0, y = 0, width = 0, height = 0;
  double scale = 1.0;
};

Result<std::vector<PixelDisplay>, CaptureError> query_displays(xcb_connection_t* c, xcb_window_t root) {
  auto* reply = xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, root, 1), nullptr);
  if (reply == nullptr) return tl::unexpected(system_error("RandR kennt keine Bildschirme"));
  std::vector<PixelDisplay> displays;
  std::uint32_t index = 0;
  for (auto it = xcb_randr_get_monitors_monitors_iterator(reply); it.rem > 0; xcb_randr_monitor_info_next(&it)) {
    const xcb_randr_monitor_info_t* m = it.data;
    displays.push_back({++index, m->x, m->y, m->width, m->height, 1.0});
  }
  free(reply);
  return displays;
}

// Where the film's pixels come from: the area in the display's pixels, kept inside the display.
// The film's size follows the rounding rule; when the display is smaller than that (an odd-sized
// display recorded whole), the rectangle is the display and the encoder scales it.
struct SourceRect {
  int x = 0, y = 0, width = 0, height = 0;
};

int place(double start_points, double scale, int film, int display_origin, int display_size, int* size) {
  *size = std::min(film, display_size);
  const long long wanted = display_origin + std::llround(start_points * scale);
  return static_cast<int>(std::clamp<long long>(wanted, display_origin, display_origin + display_size - *size));
}

// The cursor drawn in, from XFixes (premultiplied ARGB), at its place relative to the frame.
void draw_cursor(xcb_connection_t* c, std::uint8_t* frame, int stride, const SourceRect& source) {
  auto* cursor = xcb_xfixes_get_cursor_image_reply(c, xcb_xfixes_get_cursor_image(c), nullptr);
  if (cursor == nullptr) return;
  const std::uint32_t* pixels = xcb_xfixes_get_cursor_image_cursor_image(cursor);
  const int left = cursor->x - cursor->xhot - source.x;
  const int top = cursor->y - cursor->yhot - source.y;
  for (int row = std::max(0, -top); row < cursor->height && top + row < source.height; ++row) {
    std::uint8_t* line = frame + static_cast<std::ptrdiff_t>(top + row) * stride;
    for (int col = std::max(0, -left); col < cursor->width && left + col < source.width; ++col) {
      const std::uint32_t argb = pixels[row * cursor->width + col];
      const std::uint32_t alpha = argb >> 24;
      if (alpha == 0) continue;
      std::uint8_t* px = line + static_cast<std::ptrdiff_t>(left + col) * 4;
      const std::uint32_t keep = 255 - alpha;
      px[0] = static_cast<std::uint8_t>((argb & 0xff) + (px[0] * keep + 127) / 255);
      px[1] = static_cast<std::uint8_t>(((argb >> 8) & 0xff) + (px[1] * keep + 127) / 255);
      px[2] = static_cast<std::uint8_t>(((argb >> 16) & 0xff) + (px[2] * keep + 127) / 255);
    }
  }
  free(cursor);
}

// One shared-memory segment cut into frame slots, attached to the X server.
class SharedSlots {
 public:
  ~SharedSlots() {
    if (attached_) xcb_shm_detach(c_, segment_);
    if (c_ != nullptr) xcb_flush(c_);
    if (memory_ != nullptr) shmdt(memory_);
  }

  Result<void, CaptureError> open(xcb_connection_t* c, std::size_t slot_bytes, std::size_t count) {
    c_ = c;
    slot_bytes_ = slot_bytes;
    count_ = count;
    const int id = shmget(IPC_PRIVATE, slot_bytes * count, IPC_CREAT | 0600);
    if (id < 0) return tl::unexpected(system_error(fmt::format("kein gemeinsamer Speicher: {}", std::strerror(errno))));
    memory_ = static_cast<std::uint8_t*>(shmat(id, nullptr, 0));
    // Marked for removal at once: the segment goes away with the last process that detaches.
    shmctl(id, IPC_RMID, nullptr);
    if (memory_ == reinterpret_cast<std::uint8_t*>(-1)) {
      memory_ = nullptr;
      return tl::unexpected(system_error(fmt::format("kein gemeinsamer Speicher: {}", std::strerror(errno))));
    }
    segment_ = xcb_generate_id(c);
    xcb_generic_error_t* error = xcb_request_check(c, xcb_shm_attach_checked(c, segment_, id, 0));
    if (error != nullptr) {
      free(error);
      return tl::unexpected(system_error("MIT-SHM lässt sich nicht anbinden"));
    }
    attached_ = true;
    return {};
  }

  std::uint8_t* slot(std::size_t i) const { return memory_ + i * slot_bytes_; }
  std::uint32_t offset(std::size_t i) const { return static_cast<std::uint32_t>(i * slot_bytes_); }
  xcb_shm_seg_t segment() const { return segment_; }
  std::size_t count() const { return count_; }

 private:
  xcb_connection_t* c_ = nullptr;
  std::uint8_t* memory_ = nullptr;
  xcb_shm_seg_t segment_ = 0;
  bool attached_ = false;
  std::size_t slot_bytes_ = 0;
  std::size_t count_ = 0;
};

struct Frame {
  std::size_t slot;
  std::chrono::microseconds captured;
};

class X11RecordingStream final : public RecordingStream {
 public:
  X11RecordingStream(std::unique_ptr<Connection> connection, xcb_window_t root, SourceRect source,
                     std::unique_ptr<RecordingEncoder> encoder, TimedSender<RecordingEvent> events,
                     std::shared_ptr<RecordingStats> stats)
      : connection_(std::move(connection)),
        root_(root),
        source_(source),
        encoder_(std::move(encoder)),
        events_(std::move(events)),
        stats_(stats ? std::move(stats) : std::make_shared<RecordingStats>()) {}

  ~X11RecordingStream() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (grabber_.joinable()) grabber_.join();
    if (encoder_thread_.joinable()) encoder_thread_.join();
  }

  Result<void, CaptureError> open_slots() {
    const std::size_t bytes = static_cast<std::size_t>(source_.width) * source_.height * 4;
    const std::size_t count = std::clamp(kSlotBudget / bytes, kMinSlots, kMaxSlots);
    if (auto opened = slots_.open(connection_->c, bytes, count); !opened) return opened;
    for (std::size_t i = 0; i < count; ++i) free_.push_back(i);
    return {};
  }

  void start_capture(TimedSender<StreamAnswer> answer) override {
    grabber_ = std::thread([this, answer = std::move(answer)] { grab_loop(answer); });
    encoder_thread_ = std::thread([this] { encode_loop(); });
  }

  void stop_capture(TimedSender<StreamAnswer> answer) override {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    if (grab_ended_) {
      lock.unlock();
      answer.send({});
      return;
    }
    stop_answer_ = std::move(answer);
    lock.unlock();
    wake_.notify_all();
  }

 private:
  void grab_loop(const TimedSender<StreamAnswer>& start_answer) {
    xcb_connection_t* c = connection_->c;
    const SteadyClock::time_point first = SteadyClock::now();
    SteadyClock::time_point next = first;
    bool answered = false;
    for (;;) {
      std::size_t slot = 0;
      bool have_slot = false;
      {
        std::unique_lock lock(mutex_);
        wake_.wait_until(lock, next, [this] { return stopping_; });
        if (stopping_) break;
        if (!free_.empty()) {
          slot = free_.front();
          free_.pop_front();
          have_slot = true;
        }
      }
      const SteadyClock::time_point grabbed_at = SteadyClock::now();
      if (have_slot) {
        if (auto grabbed = grab(c, slot); !grabbed) {
          if (!answered) {
            start_answer.send(tl::unexpected(grabbed.error()));
          } else {
            events_.send(RecordingEvent::failed(grabbed.error().detail()));
          }
          give_back(slot);
          break;
        }
        stats_->grab_nanoseconds += nanoseconds_since(grabbed_at);
        ++stats_->frames_grabbed;
        if (!answered) {
          start_answer.send({});
          answered = true;
        }
        {
          std::lock_guard lock(mutex_);
          queue_.push_back({slot, std::chrono::duration_cast<std::chrono::microseconds>(grabbed_at - first)});
        }
        wake_.notify_all();
      } else {
        ++stats_->frames_dropped;
      }
      next += kFrameInterval;
      // A grab that overran the next tick skips it rather than catching up in a burst.
      for (const auto now = SteadyClock::now(); next < now; next += kFrameInterval) ++stats_->ticks_missed;
    }
    TimedSender<StreamAnswer> stop_answer;
    {
      std::lock_guard lock(mutex_);
      grab_ended_ = true;
      stop_answer = std::move(stop_answer_);
    }
    wake_.notify_all();
    stop_answer.send({});
  }

  Result<void, CaptureError> grab(xcb_connection_t* c, std::size_t slot) {
    xcb_generic_error_t* error = nullptr;
    auto* reply = xcb_shm_get_image_reply(
        c,
        xcb_shm_get_image(c, root_, static_cast<std::int16_t>(source_.x), static_cast<std::int16_t>(source_.y),
                          static_cast<std::uint16_t>(source_.width), static_cast<std::uint16_t>(source_.height),
                          ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, slots_.segment(), slots_.offset(slot)),
        &error);
    if (reply == nullptr) {
      const int code = error != nullptr ? error->error_code : 0;
      free(error);
      if (xcb_connection_has_error(c) != 0) return tl::unexpected(system_error("Verbindung zum X-Server verloren"));
      return tl::unexpected(system_error(fmt::format("Bildschirminhalt nicht lesbar (X-Fehler {})", code)));
    }
    free(reply);
    draw_cursor(c, slots_.slot(slot), source_.width * 4, source_);
    return {};
  }

  void give_back(std::size_t slot) {
    std::lock_guard lock(mutex_);
    free_.push_back(slot);
  }

  void encode_loop() {
    bool failed = false;
    bool started = false;
    for (;;) {
      Frame frame{};
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return !queue_.empty() || grab_ended_; });
        if (queue_.empty()) break;
        frame = queue_.front();
        queue_.pop_front();
      }
      if (!failed && encoder_) {
        const SteadyClock::time_point begun = SteadyClock::now();
        auto written = encoder_->write(slots_.slot(frame.slot), source_.width * 4, source_.width, source_.height,
                                       frame.captured);
        stats_->encode_nanoseconds += nanoseconds_since(begun);
        if (!written) {
          failed = true;
          events_.send(RecordingEvent::failed(written.error()));
        } else {
          ++stats_->frames_written;
          if (!started) {
            started = true;
            events_.send(RecordingEvent::started());
          }
        }
      } else if (!encoder_) {
        ++stats_->frames_written;
      }
      give_back(frame.slot);
    }
    if (!encoder_) {
      events_.send(RecordingEvent::finished());
      return;
    }
    // A film that failed halfway still gets its trailer, so what was written can be played.
    const SteadyClock::time_point begun = SteadyClock::now();
    auto finished = encoder_->finish();
    stats_->encode_nanoseconds += nanoseconds_since(begun);
    if (failed) return;
    events_.send(finished ? RecordingEvent::finished() : RecordingEvent::failed(finished.error()));
  }

  std::unique_ptr<Connection> connection_;
  xcb_window_t root_;
  SourceRect source_;
  std::unique_ptr<RecordingEncoder> encoder_;
  TimedSender<RecordingEvent> events_;
  std::shared_ptr<RecordingStats> stats_;
  SharedSlots slots_;

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  bool grab_ended_ = false;
  TimedSender<StreamAnswer> stop_answer_;
  std::deque<std::size_t> free_;
  std::deque<Frame> queue_;
  std::thread grabber_;
  std::thread encoder_thread_;
};

class X11RecordingBackend final : public RecordingBackend {
 public:
  explicit X11RecordingBackend(X11RecordingOptions options) : options_(std::move(options)) {}

  const RecordingClock& clock() const override { return steady_recording_clock(); }

  std::optional<std::string> unsupported() override {
    if (options_.encode && !h264_encoder_available()) return std::string(kNoEncoderText);
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') return std::string(kNoX11Text);
    Connection probe{xcb_connect(nullptr, nullptr)};
    if (xcb_connection_has_error(probe.c) != 0) return std::string(kNoX11Text);
    return std::nullopt;
  }

  Result<std::unique_ptr<RecordingStream>, CaptureError> build(std::uint32_t display_id, const Rect& area,
                                                              const std::filesystem::path& path,
                                                              TimedSender<RecordingEvent> events) override {
    auto connection = std::make_unique<Connection>();
    connection->c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection->c) != 0) {
      return tl::unexpected(system_error("keine Verbindung zum X-Server"));
    }
    xcb_connection_t* c = connection->c;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;

    auto displays = query_displays(c, root);
    if (!displays) return tl::unexpected(std::move(displays.error()));
    const auto display = std::find_if(displays->begin(), displays->end(),
                                      [&](const PixelDisplay& d) { return d.id == display_id; });
    if (display == displays->end()) return tl::unexpected(CaptureError::no_display());

    const std::uint64_t film_width = recording_pixels(area.width, display->scale);
    const std::uint64_t film_height = recording_pixels(area.height, display->scale);
    if (film_width > kMaxFilmSide || film_height > kMaxFilmSide) {
      return tl::unexpected(system_error(fmt::format("der Bereich ist zu groß ({}×{} Pixel)", film_width, film_height)));
    }
    SourceRect source;
    source.x = place(area.x, display->scale, static_cast<int>(film_width), display->x, display->width, &source.width);
    source.y =
        place(area.y, display->scale, static_cast<int>(film_height), display->y, display->height, &source.height);

    if (!xcb_get_extension_data(c, &xcb_shm_id)->present) {
      return tl::unexpected(system_error("der X-Server kann kein MIT-SHM"));
    }
    if (xcb_get_extension_data(c, &xcb_xfixes_id)->present) {
      // XFixes answers cursor images only to clients that announced a version.
      free(xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 4, 0), nullptr));
    }

    std::unique_ptr<RecordingEncoder> encoder;
    if (options_.encode) {
      const EncoderSettings settings = options_.settings.value_or(encoder_settings_for(
          static_cast<int>(film_width), static_cast<int>(film_height), usable_cores()));
      auto opened =
          RecordingEncoder::open(path, static_cast<int>(film_width), static_cast<int>(film_height), settings);
      if (!opened) return tl::unexpected(system_error(std::move(opened.error())));
      encoder = std::move(*opened);
    }
    if (options_.stats) {
      options_.stats->width = static_cast<int>(film_width);
      options_.stats->height = static_cast<int>(film_height);
    }
    auto stream = std::make_unique<X11RecordingStream>(std::move(connection), root, source, std::move(encoder),
                                                       std::move(events), options_.stats);
    if (auto slots = stream->open_slots(); !slots) return tl::unexpected(std::move(slots.error()));
    return stream;
  }

 private:
  X11RecordingOptions options_;
};

}  // namespace

unsigned usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

std::shared_ptr<RecordingBackend> x11_recording_backend(X11RecordingOptions options) {
  return std::make_shared<X11RecordingBackend>(std::move(options));
}

std::shared_ptr<RecordingBackend> x11_recording_backend() { return x11_recording_backend(X11RecordingOptions{}); }

}  // namespace dornak::capture::platform
