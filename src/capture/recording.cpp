// The recording thread and its channels: start, stop, the time limits and the output's events.
#include "capture/recording.h"

#include <atomic>
#include <cmath>
#include <limits>
#include <system_error>

#include "capture/recording_frames.h"
#include "core/log.h"
#include "core/tasks.h"

namespace dornak::capture {
namespace {

constexpr std::string_view kLogTarget = logging::target<"capture">;

// Waits for a stream's answer on `answers`: none in time, or the sender dropped unanswered, is
// a timeout.
StreamAnswer await_answer(TimedReceiver<StreamAnswer>& answers) {
  auto answer = answers.receive_for(kAnswerLimit);
  if (!answer) return tl::unexpected(CaptureError::timeout());
  return std::move(*answer);
}

// After the stream stopped, the output's first Failed or Finished decides; Started changes
// nothing and each wait has a fresh limit.
StreamAnswer await_output(TimedReceiver<RecordingEvent>& events) {
  for (;;) {
    auto event = events.receive_for(kEventLimit);
    if (!event) return tl::unexpected(CaptureError::timeout());
    switch (event->kind) {
      case RecordingEvent::Kind::Started: continue;
      case RecordingEvent::Kind::Failed: return tl::unexpected(CaptureError::system(std::move(event->message)));
      case RecordingEvent::Kind::Finished: return {};
    }
  }
}

struct ActiveStream {
  TimedReceiver<RecordingEvent> events;
  std::unique_ptr<RecordingStream> stream;
};

Result<ActiveStream, CaptureError> start_stream(RecordingBackend& backend, std::uint32_t display_id, const Rect& area,
                                                const std::filesystem::path& path, std::function<void()> on_failure) {
  auto [event_sender, event_receiver] = make_timed_channel<RecordingEvent>(backend.clock());
  auto built = backend.build(display_id, area, path, RecordingEvents(std::move(event_sender), std::move(on_failure)));
  if (!built) return tl::unexpected(std::move(built.error()));
  auto [answer_sender, answer_receiver] = make_timed_channel<StreamAnswer>(backend.clock());
  (*built)->start_capture(std::move(answer_sender));
  if (auto started = await_answer(answer_receiver); !started) return tl::unexpected(std::move(started.error()));
  return ActiveStream{std::move(event_receiver), std::move(*built)};
}

StreamAnswer finish_stream(RecordingBackend& backend, ActiveStream active) {
  auto [answer_sender, answer_receiver] = make_timed_channel<StreamAnswer>(backend.clock());
  active.stream->stop_capture(std::move(answer_sender));
  if (auto stopped = await_answer(answer_receiver); !stopped) return stopped;
  return await_output(active.events);
}

// A recording whose caller stopped waiting for the start leaves no file: nobody will ever hear
// of it.
void remove_abandoned(const std::filesystem::path& path) {
  std::error_code ignored;
  if (std::filesystem::remove(path, ignored))
    logging::info(kLogTarget, "Verworfene Aufnahme entfernt: {}", path.string());
}

void run_recording(const std::shared_ptr<RecordingBackend>& backend, std::uint32_t display_id, const Rect& area,
                   const std::filesystem::path& path, std::function<void()> on_failure,
                   const TimedSender<StreamAnswer>& started, TimedReceiver<std::monostate>& stop,
                   const TimedSender<StreamAnswer>& finished, const std::atomic<bool>& abandoned) {
  auto active = start_stream(*backend, display_id, area, path, std::move(on_failure));
  if (!active) {
    started.send(tl::unexpected(std::move(active.error())));
    // A caller that still waited got the error and removes the file itself.
    if (abandoned) remove_abandoned(path);
    return;
  }
  started.send({});
  // A message or the channel closing (the Recording was dropped, or nobody waited for the start).
  stop.receive();
  auto outcome = finish_stream(*backend, std::move(*active));
  // The caller marks the start as abandoned before its end of the stop channel goes, so this
  // reads the final word.
  if (abandoned) {
    remove_abandoned(path);
  } else if (!outcome) {
    logging::warn(kLogTarget, "Aufnahme nicht abgeschlossen: {}", outcome.error().text());
  }
  finished.send(std::move(outcome));
}

}  // namespace

RecordingEvents::RecordingEvents(TimedSender<RecordingEvent> channel, std::function<void()> on_failure)
    : channel_(std::move(channel)) {
  if (on_failure) {
    on_failure_ = std::make_shared<Hook>();
    on_failure_->call = std::move(on_failure);
  }
}

bool RecordingEvents::send(RecordingEvent event) const {
  const bool failure = event.kind == RecordingEvent::Kind::Failed;
  const bool sent = channel_.send(std::move(event));
  if (failure && on_failure_) std::call_once(on_failure_->once, on_failure_->call);
  return sent;
}

std::uint64_t recording_pixels(double points, double scale) {
  const double half = std::round(points * scale / 2.0);  // half away from zero
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t n = 0;
  if (std::isnan(half) || half <= 0) {
    n = 0;
  } else if (half >= 18446744073709551616.0) {
    n = kMax;
  } else {
    n = static_cast<std::uint64_t>(half);
  }
  if (n > kMax / 2) return kMax - 1;
  return std::max<std::uint64_t>(2, 2 * n);
}

Result<void, CaptureError> Recording::stop() && {
  stop_.send(std::monostate{});
  auto outcome = finished_.receive_for(kFinishedLimit);
  if (!outcome) return tl::unexpected(CaptureError::timeout());
  return std::move(*outcome);
}

Result<Recording, CaptureError> start_recording_with(std::shared_ptr<RecordingBackend> backend,
                                                     std::uint32_t display_id, const Rect& area,
                                                     const std::filesystem::path& path,
                                                     std::function<void()> on_failure) {
  if (auto reason = backend->unsupported()) return tl::unexpected(CaptureError::unsupported(std::move(*reason)));

  const Clock& clock = backend->clock();
  auto [started_sender, started_receiver] = make_timed_channel<StreamAnswer>(clock);
  auto [stop_sender, stop_receiver] = make_timed_channel<std::monostate>(clock);
  auto [finished_sender, finished_receiver] = make_timed_channel<StreamAnswer>(clock);

  auto abandoned = std::make_shared<std::atomic<bool>>(false);
  clock.thread_begins();
  auto thread = [backend, display_id, area, path, abandoned, on_failure = std::move(on_failure),
                 started = std::move(started_sender),
                 stop = std::make_shared<TimedReceiver<std::monostate>>(std::move(stop_receiver)),
                 finished = std::move(finished_sender)]() mutable {
    struct Ends {
      const Clock& clock;
      ~Ends() { clock.thread_ends(); }
    } ends{backend->clock()};
    // The channel ends go before the thread counts as ended, so that nobody waits on a closed one.
    TimedSender<StreamAnswer> started_end = std::move(started);
    TimedSender<StreamAnswer> finished_end = std::move(finished);
    TimedReceiver<std::monostate> stop_end = std::move(*stop);
    run_recording(backend, display_id, area, path, std::move(on_failure), started_end, stop_end, finished_end,
                  *abandoned);
  };
  if (auto spawned = spawn_task(kLogTarget, std::move(thread)); !spawned) {
    clock.thread_ends();
    return tl::unexpected(CaptureError::system(spawned.error()));
  }

  // On every failure below both ends go out of scope: a stream that starts too late finds the stop
  // channel closed and is stopped again at once.
  auto started = started_receiver.receive_for(kStartedLimit);
  if (!started) {
    *abandoned = true;
    return tl::unexpected(CaptureError::timeout());
  }
  if (!*started) return tl::unexpected(std::move(started->error()));
  return Recording(std::move(stop_sender), std::move(finished_receiver));
}

Result<Recording, CaptureError> start_recording(std::uint32_t display_id, const Rect& area,
                                                const std::filesystem::path& path, std::function<void()> on_failure) {
  return start_recording_with(x11_recording_backend(), display_id, area, path, std::move(on_failure));
}

}  // namespace dornak::capture
