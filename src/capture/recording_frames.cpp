// The frame pipeline of a recording: grabs at up to 30 frames a second and an encoder thread that
// turns them into the film.
//
// The grab thread copies each frame into a free buffer and stamps it with the time of the grab;
// the encoder thread converts and encodes the buffers in order and gives them back. When the
// encoder falls behind and no buffer is free, the frame is dropped, so the film keeps the real
// time and loses smoothness instead of stretching; and once such losses show that the machine
// cannot hold the chosen rate, the grab rate is lowered for the rest of the recording
// (RecordingPace), so that the film keeps every frame at an even, lower rate.
#include "capture/recording_frames.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "capture/capture.h"
#include "capture/platform/recording_x11.h"
#include "capture/recording_pace.h"

namespace dornak::capture {
namespace {

using platform::EncoderSettings;
using platform::FilmEncoder;
using platform::FrameGrabber;
using SteadyClock = std::chrono::steady_clock;
// Memory for frames waiting for the encoder: about a second of 1080p, a few frames of 5K.
constexpr std::size_t kBufferBudget = 256u << 20;
constexpr std::size_t kMinBuffers = 3;
constexpr std::size_t kMaxBuffers = kMaxFramesPerSecond;
// libx264 takes no larger picture.
constexpr std::uint64_t kMaxFilmSide = 16384;

std::int64_t nanoseconds_since(SteadyClock::time_point from) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now() - from).count();
}

// Where one side of the film's pixels comes from: the area's start in the display's pixels, kept
// so that the film's size fits inside the display. When the display is smaller than the film (an
// odd-sized display recorded whole), the side is the display's and the encoder scales it.
std::int64_t place(double start_points, double scale, std::uint64_t film, std::int64_t display_origin,
                   std::uint32_t display_size, std::uint32_t* size) {
  *size = static_cast<std::uint32_t>(std::min<std::uint64_t>(film, display_size));
  const std::int64_t wanted = display_origin + std::llround(start_points * scale);
  return std::clamp<std::int64_t>(wanted, display_origin, display_origin + display_size - *size);
}

struct Frame {
  std::size_t buffer;
  std::chrono::microseconds captured;
};

class FrameStream final : public RecordingStream {
 public:
  FrameStream(std::unique_ptr<FrameGrabber> grabber, imaging::PixelRect source, int frames_per_second,
              std::unique_ptr<FilmEncoder> encoder, TimedSender<RecordingEvent> events,
              std::shared_ptr<RecordingStats> stats)
      : grabber_(std::move(grabber)),
        pace_(std::clamp(frames_per_second, 1, kMaxFramesPerSecond)),
        source_(source),
        encoder_(std::move(encoder)),
        events_(std::move(events)),
        stats_(stats ? std::move(stats) : std::make_shared<RecordingStats>()) {}

  ~FrameStream() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (grab_thread_.joinable()) grab_thread_.join();
    if (encoder_thread_.joinable()) encoder_thread_.join();
  }

  void make_buffers() {
    const std::size_t bytes = std::size_t{source_.width} * source_.height * 4;
    const std::size_t count = std::clamp(kBufferBudget / bytes, kMinBuffers, kMaxBuffers);
    buffers_.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
      buffers_[i].resize(bytes);
      free_.push_back(i);
    }
  }

  void start_capture(TimedSender<StreamAnswer> answer) override {
    grab_thread_ = std::thread([this, answer = std::move(answer)] { grab_loop(answer); });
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
    const SteadyClock::time_point first = SteadyClock::now();
    SteadyClock::time_point next = first;
    bool answered = false;
    for (;;) {
      std::size_t buffer = 0;
      bool have_buffer = false;
      {
        std::unique_lock lock(mutex_);
        wake_.wait_until(lock, next, [this] { return stopping_; });
        if (stopping_) break;
        if (!free_.empty()) {
          buffer = free_.front();
          free_.pop_front();
          have_buffer = true;
        }
      }
      const SteadyClock::time_point grabbed_at = SteadyClock::now();
      if (have_buffer) {
        if (auto grabbed = grabber_->grab(source_, buffers_[buffer].data()); !grabbed) {
          if (!answered) {
            start_answer.send(tl::unexpected(grabbed.error()));
          } else {
            events_.send(RecordingEvent::failed(grabbed.error().detail()));
          }
          give_back(buffer);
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
          queue_.push_back({buffer, std::chrono::duration_cast<std::chrono::microseconds>(grabbed_at - first)});
        }
        wake_.notify_all();
        pace(true);
      } else {
        ++stats_->frames_dropped;
        pace(false);
      }
      next += pace_.interval();
      // A grab that overran the next tick skips it rather than catching up in a burst.
      for (const auto now = SteadyClock::now(); next < now; next += pace_.interval()) {
        ++stats_->ticks_missed;
        pace(false);
      }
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

  // Counts one tick for the pace of an encoded recording (the grab-only one keeps its rate).
  void pace(bool kept) {
    if (encoder_ && pace_.tick(kept)) stats_->frames_per_second = pace_.frames_per_second();
  }

  void give_back(std::size_t buffer) {
    std::lock_guard lock(mutex_);
    free_.push_back(buffer);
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
        auto written =
            encoder_->write(buffers_[frame.buffer].data(), static_cast<int>(source_.width * 4),
                            static_cast<int>(source_.width), static_cast<int>(source_.height), frame.captured);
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
      give_back(frame.buffer);
    }
    if (!encoder_) {
      events_.send(RecordingEvent::finished());
      return;
    }
    // A film that failed halfway still gets its trailer, so what was written can be played.
    const SteadyClock::time_point begun = SteadyClock::now();
    auto finished = encoder_->finish();
    stats_->encode_nanoseconds += nanoseconds_since(begun);
    stats_->scale_nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(encoder_->scale_time()).count();
    if (failed) return;
    events_.send(finished ? RecordingEvent::finished() : RecordingEvent::failed(finished.error()));
  }

  std::unique_ptr<FrameGrabber> grabber_;
  RecordingPace pace_;  // the grab thread's
  imaging::PixelRect source_;
  std::unique_ptr<FilmEncoder> encoder_;
  TimedSender<RecordingEvent> events_;
  std::shared_ptr<RecordingStats> stats_;
  std::vector<std::vector<std::uint8_t>> buffers_;

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  bool grab_ended_ = false;
  TimedSender<StreamAnswer> stop_answer_;
  std::deque<std::size_t> free_;
  std::deque<Frame> queue_;
  std::thread grab_thread_;
  std::thread encoder_thread_;
};

class FrameRecordingBackend final : public RecordingBackend {
 public:
  FrameRecordingBackend(std::shared_ptr<platform::RecordingSystem> system, RecordingOptions options)
      : system_(std::move(system)), options_(std::move(options)) {}

  const Clock& clock() const override { return steady_clock(); }

  std::optional<std::string> unsupported() override { return system_->unsupported(options_.encode); }

  CaptureResult<std::unique_ptr<RecordingStream>> build(std::uint32_t display_id, const Rect& area,
                                                        const std::filesystem::path& path,
                                                        TimedSender<RecordingEvent> events) override {
    auto source = system_->source();
    if (!source) return tl::unexpected(std::move(source.error()));
    auto content = Capture(**source).shareable_content();
    if (!content) return tl::unexpected(std::move(content.error()));
    const auto display = std::find_if(content->displays.begin(), content->displays.end(),
                                      [&](const platform::Display& d) { return d.id == display_id; });
    if (display == content->displays.end()) return tl::unexpected(CaptureError::no_display());

    // The part of the area that lies on the display is recorded; what lies past its edges is cut
    // off, never made up by moving the area inside.
    const double left = std::max(area.x, 0.0), top = std::max(area.y, 0.0);
    const double right = std::min(area.x + area.width, display->frame.width);
    const double bottom = std::min(area.y + area.height, display->frame.height);
    if (!(right > left) || !(bottom > top)) {
      return tl::unexpected(CaptureError::system("Bereich liegt außerhalb des Bildschirms"));
    }
    const Rect clipped{left, top, right - left, bottom - top};
    const std::uint64_t film_width = recording_pixels(clipped.width, display->scale);
    const std::uint64_t film_height = recording_pixels(clipped.height, display->scale);
    if (film_width > kMaxFilmSide || film_height > kMaxFilmSide) {
      return tl::unexpected(
          CaptureError::system(fmt::format("der Bereich ist zu groß ({}×{} Pixel)", film_width, film_height)));
    }
    imaging::PixelRect pixels;
    pixels.x = place(clipped.x, display->scale, film_width, display->pixels.x, display->pixels.width, &pixels.width);
    pixels.y = place(clipped.y, display->scale, film_height, display->pixels.y, display->pixels.height, &pixels.height);

    auto grabber = system_->grabber();
    if (!grabber) return tl::unexpected(std::move(grabber.error()));

    const EncoderSettings settings =
        options_.settings.value_or(system_->settings_for(static_cast<int>(film_width), static_cast<int>(film_height)));
    std::unique_ptr<FilmEncoder> encoder;
    if (options_.encode) {
      auto opened = system_->film(path, static_cast<int>(film_width), static_cast<int>(film_height), settings);
      if (!opened) return tl::unexpected(CaptureError::system(std::move(opened.error())));
      encoder = std::move(*opened);
    }
    if (options_.stats) {
      options_.stats->frames_per_second = settings.frames_per_second;
      options_.stats->width = static_cast<int>(film_width);
      options_.stats->height = static_cast<int>(film_height);
    }
    auto stream = std::make_unique<FrameStream>(std::move(*grabber), pixels, settings.frames_per_second,
                                                std::move(encoder), std::move(events), options_.stats);
    stream->make_buffers();
    return stream;
  }

 private:
  std::shared_ptr<platform::RecordingSystem> system_;
  RecordingOptions options_;
};

}  // namespace

std::shared_ptr<RecordingBackend> frame_recording_backend(std::shared_ptr<platform::RecordingSystem> system,
                                                          RecordingOptions options) {
  return std::make_shared<FrameRecordingBackend>(std::move(system), std::move(options));
}

std::shared_ptr<RecordingBackend> x11_recording_backend(RecordingOptions options) {
  return frame_recording_backend(platform::x11_recording_system(), std::move(options));
}

}  // namespace dornak::capture
