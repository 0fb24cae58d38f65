// The frame pipeline of a recording: a grab thread at up to 30 frames a second and an encoder
// thread that turns its pictures into the film.
//
// The grab thread grabs each frame, converts it straight from the grabber's memory into a free
// picture in the film's pixel format and stamps it with the time of the grab; the encoder thread
// encodes the pictures in order and gives them back. So one frame's grab and conversion overlap
// the encoding of the one before, and a queued 5K picture takes 22 MB instead of the 59 MB of its
// grab. When the encoder falls behind and no picture is free, the frame is dropped, so the film
// keeps the real time and loses smoothness instead of stretching; and once such losses show that
// the machine cannot hold the chosen rate, the grab rate is lowered for the rest of the recording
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
#include "core/geometry.h"

namespace dornak::capture {
namespace {

using platform::EncoderSettings;
using platform::FilmEncoder;
using platform::FrameGrabber;
// Memory for pictures waiting for the encoder: a second of 1080p, eleven frames of 5K.
constexpr std::size_t kBufferBudget = 256u << 20;
constexpr std::size_t kMinBuffers = 3;
constexpr std::size_t kMaxBuffers = kMaxFramesPerSecond;
// libx264 takes no larger picture.
constexpr std::uint64_t kMaxFilmSide = 16384;

struct Frame {
  std::size_t buffer;
  std::chrono::microseconds captured;
};

class FrameStream final : public RecordingStream {
 public:
  FrameStream(const Clock& clock, std::unique_ptr<FrameGrabber> grabber, imaging::PixelRect source,
              int frames_per_second, std::unique_ptr<FilmEncoder> encoder, RecordingEvents events,
              std::shared_ptr<RecordingStats> stats)
      : clock_(clock),
        grabber_(std::move(grabber)),
        pace_(std::clamp(frames_per_second, 1, kMaxFramesPerSecond)),
        source_(source),
        encoder_(std::move(encoder)),
        events_(std::move(events)),
        stats_(stats ? std::move(stats) : std::make_shared<RecordingStats>()) {}

  ~FrameStream() override {
    change([this] { stopping_ = true; });
    if (grab_thread_.joinable()) grab_thread_.join();
    if (encoder_thread_.joinable()) encoder_thread_.join();
  }

  // The pictures between the grab and the encoder thread, made (and their pages touched) before
  // the first frame: touching a fresh 5K picture takes a tenth of a second or more on a virtual
  // machine, a reused one nothing.
  void make_buffers() {
    const std::size_t bytes = encoder_ ? encoder_->picture_bytes() : 0;
    const std::size_t count = bytes > 0 ? std::clamp(kBufferBudget / bytes, kMinBuffers, kMaxBuffers) : kMaxBuffers;
    buffers_.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
      buffers_[i].resize(bytes);
      free_.push_back(i);
    }
  }

  void start_capture(TimedSender<StreamAnswer> answer) override {
    grab_thread_ = spawn([this, answer = std::move(answer)] { grab_loop(answer); });
    encoder_thread_ = spawn([this] { encode_loop(); });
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
    woken();
  }

 private:
  template <class F>
  std::thread spawn(F body) {
    clock_.thread_begins();
    return std::thread([this, body = std::move(body)]() mutable {
      body();
      clock_.thread_ends();
    });
  }

  // Changes the shared state under the lock and wakes whoever waits for it.
  template <class F>
  void change(F update) {
    {
      std::lock_guard lock(mutex_);
      update();
    }
    woken();
  }
  void woken() {
    wake_.notify_all();
    clock_.touched();
  }

  std::int64_t nanoseconds_since(Clock::Instant from) const {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(clock_.now() - from).count();
  }

  void grab_loop(const TimedSender<StreamAnswer>& start_answer) {
    // The first grab into a fresh shared-memory segment pays for its page faults, and the first
    // conversion sets up its converters: a third of a second at 5K. Made once before the first
    // tick and thrown away, they cost no frame.
    if (auto primed = take(0); !primed) {
      start_answer.send(tl::unexpected(std::move(primed.error())));
      end_grabs();
      return;
    }
    const Clock::Instant first = clock_.now();
    Clock::Instant next = first;
    bool answered = false;
    for (;;) {
      std::optional<std::size_t> buffer;
      {
        std::unique_lock lock(mutex_);
        clock_.wait_until(wake_, lock, next, [this] { return stopping_; });
        if (stopping_) break;
        if (!free_.empty()) {
          buffer = free_.front();
          free_.pop_front();
        }
      }
      if (buffer) {
        if (auto taken = take(*buffer); !taken) {
          if (!answered) {
            start_answer.send(tl::unexpected(taken.error()));
          } else {
            events_.send(RecordingEvent::failed(taken.error().detail()));
          }
          change([&] { free_.push_back(*buffer); });
          break;
        }
        ++stats_->frames_grabbed;
        if (!answered) {
          start_answer.send({});
          answered = true;
        }
        // The frame stands at its tick, also when it was taken late: a film whose frames come
        // closer than a tick shows two of them in one tick of a player's clock.
        const auto captured = std::chrono::duration_cast<std::chrono::microseconds>(next - first);
        change([&] { queue_.push_back({*buffer, captured}); });
        pace(true);
      } else {
        ++stats_->frames_dropped;
        pace(false);
      }
      next += pace_.interval();
      // A grab that overran the next tick by less than half a frame takes it at once, late; one
      // that overran it further skips it rather than catching up in a burst.
      for (const auto now = clock_.now(); next + pace_.interval() / 2 < now; next += pace_.interval()) {
        ++stats_->ticks_missed;
        pace(false);
      }
    }
    end_grabs();
  }

  // Grabs a frame and converts it into the picture `buffer`, straight from the grabber's memory,
  // so that the grabber is free again for the next frame.
  CaptureResult<void> take(std::size_t buffer) {
    const Clock::Instant begun = clock_.now();
    auto frame = grabber_->grab(source_);
    if (!frame) return tl::unexpected(std::move(frame.error()));
    stats_->grab_nanoseconds += nanoseconds_since(begun);
    if (!encoder_) return {};
    if (auto converted = encoder_->convert(*frame, buffers_[buffer].data()); !converted) {
      return tl::unexpected(CaptureError::system(std::move(converted.error())));
    }
    return {};
  }

  void end_grabs() {
    TimedSender<StreamAnswer> stop_answer;
    change([&] {
      grab_ended_ = true;
      stop_answer = std::move(stop_answer_);
    });
    stop_answer.send({});
  }

  // Counts one tick for the pace of an encoded recording (the grab-only one keeps its rate).
  void pace(bool kept) {
    if (encoder_ && pace_.tick(kept, stats_->frames_written)) stats_->frames_per_second = pace_.frames_per_second();
  }

  void encode_loop() {
    bool failed = false;
    bool started = false;
    for (;;) {
      Frame frame{};
      {
        std::unique_lock lock(mutex_);
        clock_.wait_until(wake_, lock, Clock::Instant::max(), [this] { return !queue_.empty() || grab_ended_; });
        if (queue_.empty()) break;
        frame = queue_.front();
        queue_.pop_front();
      }
      if (!failed && encoder_) {
        const Clock::Instant begun = clock_.now();
        auto written = encoder_->write(buffers_[frame.buffer].data(), frame.captured);
        stats_->encode_nanoseconds += nanoseconds_since(begun);
        if (!written) {
          // The film cannot grow (a full disk): the recording ends now, and no more is grabbed.
          failed = true;
          change([this] { stopping_ = true; });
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
      change([&] { free_.push_back(frame.buffer); });
    }
    if (!encoder_) {
      events_.send(RecordingEvent::finished());
      return;
    }
    // A film whose grabs failed halfway is finished whole; one whose writing failed keeps its
    // whole fragments (the encoder's finish cuts it there, or removes a film without any).
    const Clock::Instant begun = clock_.now();
    auto finished = encoder_->finish();
    stats_->encode_nanoseconds += nanoseconds_since(begun);
    const platform::FilmTimes times = encoder_->times();
    auto ns = [](Clock::Duration d) { return std::chrono::duration_cast<std::chrono::nanoseconds>(d).count(); };
    stats_->convert_nanoseconds = ns(times.convert);
    stats_->h264_nanoseconds = ns(times.encode);
    stats_->write_nanoseconds = ns(times.write);
    if (failed) return;
    events_.send(finished ? RecordingEvent::finished() : RecordingEvent::failed(finished.error()));
  }

  const Clock& clock_;
  std::unique_ptr<FrameGrabber> grabber_;
  RecordingPace pace_;  // the grab thread's
  imaging::PixelRect source_;
  std::unique_ptr<FilmEncoder> encoder_;
  RecordingEvents events_;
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

  const Clock& clock() const override { return system_->clock(); }

  std::optional<std::string> unsupported() override { return system_->unsupported(options_.encode); }

  CaptureResult<std::unique_ptr<RecordingStream>> build(std::uint32_t display_id, const Rect& area,
                                                        const std::filesystem::path& path,
                                                        RecordingEvents events) override {
    auto source = system_->source();
    if (!source) return tl::unexpected(std::move(source.error()));
    auto content = Capture(**source).shareable_content();
    if (!content) return tl::unexpected(std::move(content.error()));
    const auto display = std::find_if(content->displays.begin(), content->displays.end(),
                                      [&](const platform::Display& d) { return d.id == display_id; });
    if (display == content->displays.end()) return tl::unexpected(CaptureError::no_display());

    // The part of the area that lies on the display is recorded; what lies past its edges is cut
    // off, never made up by moving the area inside.
    const Rect clipped = geometry::intersect(area, Rect{0, 0, display->frame.width, display->frame.height});
    if (!(clipped.width > 0) || !(clipped.height > 0)) {
      return tl::unexpected(CaptureError::system("Bereich liegt außerhalb des Bildschirms"));
    }
    const std::uint64_t film_width = recording_pixels(clipped.width, display->scale);
    const std::uint64_t film_height = recording_pixels(clipped.height, display->scale);
    if (film_width > kMaxFilmSide || film_height > kMaxFilmSide) {
      return tl::unexpected(
          CaptureError::system(fmt::format("der Bereich ist zu groß ({}×{} Pixel)", film_width, film_height)));
    }
    // The film shows the area and nothing beside it: the area's own pixels are grabbed, and the
    // encoder scales them to the film's even size where that differs (641 × 361 to 642 × 362).
    const imaging::PixelRect pixels = geometry::intersect(
        geometry::pixels_from_points(geometry::to_global(clipped, display->frame), display->scale), display->pixels);
    if (pixels.width == 0 || pixels.height == 0) {
      return tl::unexpected(CaptureError::system("Bereich liegt außerhalb des Bildschirms"));
    }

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
    auto stream =
        std::make_unique<FrameStream>(system_->clock(), std::move(*grabber), pixels, settings.frames_per_second,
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
