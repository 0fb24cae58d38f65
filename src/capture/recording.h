// Screen recording: an area of one display into an MP4 file.
//
// `start_recording` starts a thread that owns the stream from start to end and returns a
// `Recording` once the stream runs; `Recording::stop` ends it and says whether the file was
// finished. Dropping a `Recording` without `stop` ends the recording too: the thread still
// finishes the file, and its outcome goes nowhere.
//
// The caller's thread and the recording thread share nothing but three channels: "started"
// (waited for up to 10 s), "stop" (waited for without limit) and "finished" (waited for up to
// 30 s). Under them sits `RecordingBackend`, which builds the stream: the one of this machine
// (recording_frames.h) grabs the display and encodes H.264; the tests use a scripted fake
// (recording_fake.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "capture/channel.h"
#include "capture/error.h"
#include "capture/types.h"
#include "core/result.h"

namespace dornak::capture {

inline constexpr Clock::Duration kStartedLimit = kReplyLimit;          // the started message
inline constexpr Clock::Duration kAnswerLimit = kReplyLimit;           // the stream's start and stop answers
inline constexpr Clock::Duration kEventLimit = kReplyLimit;            // each output event after the stop
inline constexpr Clock::Duration kFinishedLimit = kRecordingEndLimit;  // the finished message
inline constexpr int kMaxFramesPerSecond = 30;

// The pixel count of `points` at `scale`: even, at least 2, half of it rounded half away from
// zero; a negative size gives 2, one beyond the count's range its largest even value.
std::uint64_t recording_pixels(double points, double scale);

// What the stream's output reports, in this order of life: it began writing, it failed, it
// finished the file.
struct RecordingEvent {
  enum class Kind { Started, Failed, Finished };
  Kind kind = Kind::Started;
  std::string message;  // for Failed

  static RecordingEvent started() { return {Kind::Started, {}}; }
  static RecordingEvent failed(std::string m) { return {Kind::Failed, std::move(m)}; }
  static RecordingEvent finished() { return {Kind::Finished, {}}; }
};

using StreamAnswer = Result<void, CaptureError>;

// Where a stream's output reports. The events wait in a channel that is read after the stop; a
// failure while the recording runs (a write to a full disk, a display that went away) also calls
// the recording's failure hook at once, one time, so that the recording ends then and not only
// when the user stops it.
class RecordingEvents {
 public:
  RecordingEvents() = default;
  RecordingEvents(TimedSender<RecordingEvent> channel, std::function<void()> on_failure);
  // False when nobody reads the channel any more.
  bool send(RecordingEvent event) const;

 private:
  struct Hook {
    std::once_flag once;
    std::function<void()> call;
  };
  TimedSender<RecordingEvent> channel_;
  std::shared_ptr<Hook> on_failure_;
};

// One built stream. Its start and stop answer on the channel they are handed, from any thread,
// late or never; dropping the sender unanswered counts as no answer. Destroying the stream
// releases it, whether it runs or not.
class RecordingStream {
 public:
  virtual ~RecordingStream() = default;
  virtual void start_capture(TimedSender<StreamAnswer> answer) = 0;
  virtual void stop_capture(TimedSender<StreamAnswer> answer) = 0;
};

class RecordingBackend {
 public:
  virtual ~RecordingBackend() = default;
  virtual const Clock& clock() const = 0;
  // The text of `Unsupported` when recording cannot work here at all; checked before anything starts.
  virtual std::optional<std::string> unsupported() = 0;
  // Finds the display, sizes the film and prepares the output, which reports to `events`.
  virtual Result<std::unique_ptr<RecordingStream>, CaptureError> build(std::uint32_t display_id, const Rect& area,
                                                                       const std::filesystem::path& path,
                                                                       RecordingEvents events) = 0;
};

class Recording {
 public:
  Recording(Recording&&) noexcept = default;
  Recording& operator=(Recording&&) noexcept = default;

  // Ends the recording and waits up to 30 s for the file to be finished.
  Result<void, CaptureError> stop() &&;

 private:
  friend Result<Recording, CaptureError> start_recording_with(std::shared_ptr<RecordingBackend>, std::uint32_t,
                                                              const Rect&, const std::filesystem::path&,
                                                              std::function<void()>);
  Recording(TimedSender<std::monostate> stop, TimedReceiver<StreamAnswer> finished)
      : stop_(std::move(stop)), finished_(std::move(finished)) {}

  TimedSender<std::monostate> stop_;
  TimedReceiver<StreamAnswer> finished_;
};

// Records `area` (points relative to the display's top-left corner) of the display `display_id`
// into `path` (an MP4 file, created by the recording). `on_failure` is called, from a thread of
// the recording and at most once, when the recording fails while it runs; its `stop` then gives
// the failure.
Result<Recording, CaptureError> start_recording(std::uint32_t display_id, const Rect& area,
                                                const std::filesystem::path& path,
                                                std::function<void()> on_failure = {});

// The same on a backend of the caller's choice.
Result<Recording, CaptureError> start_recording_with(std::shared_ptr<RecordingBackend> backend,
                                                     std::uint32_t display_id, const Rect& area,
                                                     const std::filesystem::path& path,
                                                     std::function<void()> on_failure = {});

}  // namespace dornak::capture
