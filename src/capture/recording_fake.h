// A scripted recording backend on a virtual clock, for the tests of the recording flow.
//
// The script says how the stream's start and stop answer (at once, late, with an error, never,
// or by dropping the answer unsent) and which output events come before and after the stop.
// Time passes only when the test advances the clock; scheduled answers and events are delivered
// by `advance` on the test's thread.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "capture/recording.h"

namespace dornak::capture {

// Time passes only when the test moves it, and the test moves it only once every thread that uses
// the clock is blocked in a wait and has looked at the present: then it jumps to the next moment
// at which something happens (a wait's limit or a scheduled action). Timings come out exact.
class VirtualRecordingClock final : public Clock {
 public:
  Instant now() const override;
  void wait_until(std::condition_variable& wake, std::unique_lock<std::mutex>& lock, Instant deadline,
                  const std::function<bool()>& ready) const override;
  void thread_begins() const override;
  void thread_ends() const override;
  void touched() const override;

  // Runs `action` on the test's thread once the clock reaches `when`.
  void at(Instant when, std::function<void()> action);
  // Whether the clock's threads and `callers` other threads are all blocked, each having looked
  // at the present since it last changed.
  bool settled(int callers) const;
  // The next moment at which a wait runs out or an action is due; none when nothing will happen.
  std::optional<Instant> next_event() const;
  // Sets the time to `when` and runs the actions due by then.
  void advance_to(Instant when);
  Duration elapsed() const { return Duration(offset_.load()); }
  int threads() const;

 private:
  struct Waiter {
    Instant deadline;
    std::uint64_t seen = 0;
  };
  std::uint64_t epoch() const;

  Instant origin_ = std::chrono::steady_clock::now();
  std::atomic<Duration::rep> offset_{0};
  mutable std::mutex mutex_;
  mutable std::list<Waiter> waiters_;
  mutable std::uint64_t epoch_ = 1;
  mutable int threads_ = 0;
  std::multimap<Instant, std::function<void()>> due_;
};

struct FakeAnswer {
  enum class Kind { Ok, Error, Never, Dropped };
  Kind kind = Kind::Ok;
  Clock::Duration after{};  // when it comes, measured from the request
  std::optional<CaptureError> error;

  static FakeAnswer ok(Clock::Duration after = {}) { return {Kind::Ok, after, std::nullopt}; }
  static FakeAnswer failing(CaptureError e, Clock::Duration after = {}) { return {Kind::Error, after, e}; }
  static FakeAnswer never() { return {Kind::Never, {}, std::nullopt}; }
  static FakeAnswer dropped() { return {Kind::Dropped, {}, std::nullopt}; }
};

struct ScriptedEvent {
  Clock::Duration after;  // from the start's answer, or from the stop's answer
  RecordingEvent event;
};

struct FakeScript {
  std::optional<std::string> unsupported;
  std::optional<CaptureError> build_error;
  Clock::Duration build_takes{};
  FakeAnswer start = FakeAnswer::ok();
  FakeAnswer stop = FakeAnswer::ok();
  std::vector<ScriptedEvent> before_stop;
  std::vector<ScriptedEvent> after_stop = {{Clock::Duration{}, RecordingEvent::finished()}};
};

// What happened to the fake's stream, as the clock saw it.
struct FakeLog {
  std::optional<Clock::Duration> stop_requested;
  std::optional<Clock::Duration> released;
};

class FakeRecordingBackend final : public RecordingBackend {
 public:
  explicit FakeRecordingBackend(FakeScript script) : script_(std::move(script)) {}

  const Clock& clock() const override { return clock_; }
  VirtualRecordingClock& virtual_clock() { return clock_; }
  std::optional<std::string> unsupported() override { return script_.unsupported; }
  Result<std::unique_ptr<RecordingStream>, CaptureError> build(std::uint32_t display_id, const Rect& area,
                                                               const std::filesystem::path& path,
                                                               RecordingEvents events) override;
  FakeLog log() const;

 private:
  friend class FakeRecordingStream;
  void note(std::optional<Clock::Duration> FakeLog::*field);

  FakeScript script_;
  VirtualRecordingClock clock_;
  mutable std::mutex log_mutex_;
  FakeLog log_;
};

}  // namespace dornak::capture
