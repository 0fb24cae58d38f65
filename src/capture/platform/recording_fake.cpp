// The scripted recording backend and its virtual clock.
#include "capture/platform/recording_fake.h"

namespace dornak::capture::platform {

RecordingClock::Instant VirtualRecordingClock::now() const { return origin_ + Duration(offset_.load()); }

// `ready` is tested before the deadline, so a waiter that is ready returns even when its time is
// up. `wait_for` releases `lock` while it sleeps, which lets other threads change what `ready`
// reads.
void VirtualRecordingClock::wait_until(std::condition_variable& wake, std::unique_lock<std::mutex>& lock,
                                       Instant deadline, const std::function<bool()>& ready) const {
  // Time moves without notifying anyone, so waiters look at it again every millisecond.
  while (!ready() && now() < deadline) wake.wait_for(lock, std::chrono::milliseconds(1));
}

// Only stores the action: even one already due waits for the next `advance` and runs on the thread
// that calls it.
void VirtualRecordingClock::at(Instant when, std::function<void()> action) {
  std::lock_guard lock(mutex_);
  due_.emplace(when, std::move(action));
}

// The whole step is added before any action runs, so actions see the end of the step as now. With
// an answer due at 10 ms whose follow-up comes 20 ms later, `advance` by 100 ms from zero runs the
// answer at 100 and puts the follow-up at 120, for a later call.
void VirtualRecordingClock::advance(Duration step) {
  offset_ += step.count();
  for (;;) {
    std::function<void()> action;
    {
      std::lock_guard lock(mutex_);
      if (due_.empty() || due_.begin()->first > now()) return;
      action = std::move(due_.begin()->second);
      due_.erase(due_.begin());
    }
    // Runs with the mutex released, because an action may call `at`, which locks it again.
    action();
  }
}

class FakeRecordingStream final : public RecordingStream {
 public:
  FakeRecordingStream(FakeRecordingBackend& backend, Sender<RecordingEvent> events)
      : backend_(backend), events_(std::make_shared<Sender<RecordingEvent>>(std::move(events))) {}
  ~FakeRecordingStream() override { backend_.note(&FakeLog::released); }

  // The `before_stop` events are scheduled only once an Ok answer has been sent; the other kinds
  // leave them out.
  void start_capture(Sender<StreamAnswer> answer) override {
    answer_after(backend_.script_.start, std::move(answer), later(backend_.script_.before_stop));
  }

  void stop_capture(Sender<StreamAnswer> answer) override {
    backend_.note(&FakeLog::stop_requested);
    answer_after(backend_.script_.stop, std::move(answer), later(backend_.script_.after_stop));
  }

 private:
  void answer_after(const FakeAnswer& how, Sender<StreamAnswer> answer, std::function<void()> then) {
    VirtualRecordingClock& clock = backend_.clock_;
    switch (how.kind) {
      case FakeAnswer::Kind::Never:
        // Kept, never used: the waiting side runs into its time limit.
        kept_.push_back(std::move(answer));
        return;
      // `answer` is held by value, so returning destroys this sending end with nothing sent.
      case FakeAnswer::Kind::Dropped: return;
      case FakeAnswer::Kind::Ok:
        clock.at(clock.now() + how.after, [answer, then] {
          answer.send({});
          then();
        });
        return;
      case FakeAnswer::Kind::Error:
        clock.at(clock.now() + how.after, [answer, error = how.error] { answer.send(tl::unexpected(error)); });
        return;
    }
  }

  // Schedules `events` relative to the moment it runs; it holds nothing of the stream, which may be
  // gone by then.
  std::function<void()> later(std::vector<ScriptedEvent> events) {
    return [&clock = backend_.clock_, sender = events_, events = std::move(events)] {
      for (const auto& scripted : events) {
        clock.at(clock.now() + scripted.after, [sender, event = scripted.event] { sender->send(event); });
      }
    };
  }

  FakeRecordingBackend& backend_;
  // Shared with the scheduled events, so the sender outlives the stream while any of them is
  // pending.
  std::shared_ptr<Sender<RecordingEvent>> events_;
  std::vector<Sender<StreamAnswer>> kept_;
};

Result<std::unique_ptr<RecordingStream>, CaptureError> FakeRecordingBackend::build(std::uint32_t, const Rect&,
                                                                                  const std::filesystem::path&,
                                                                                  Sender<RecordingEvent> events) {
  if (script_.build_takes > RecordingClock::Duration{}) {
    std::mutex mutex;
    std::condition_variable never;
    std::unique_lock lock(mutex);
    // The predicate never holds, so only another thread advancing the clock by `build_takes` ends
    // this wait; a scripted error is returned after it.
    clock_.wait_until(never, lock, clock_.now() + script_.build_takes, [] { return false; });
  }
  if (script_.build_error) return tl::unexpected(*script_.build_error);
  return std::make_unique<FakeRecordingStream>(*this, std::move(events));
}

// A repeated note overwrites the earlier time in that field.
void FakeRecordingBackend::note(std::optional<RecordingClock::Duration> FakeLog::*field) {
  std::lock_guard lock(log_mutex_);
  log_.*field = clock_.elapsed();
}

FakeLog FakeRecordingBackend::log() const {
  std::lock_guard lock(log_mutex_);
  return log_;
}

}  // namespace dornak::capture::platform
