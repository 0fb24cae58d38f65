// The scripted recording backend and its virtual clock.
#include "capture/recording_fake.h"

namespace dornak::capture {

// Takes no lock, so `advance_to` can call it while it holds mutex_.
Clock::Instant VirtualRecordingClock::now() const { return origin_ + Duration(offset_.load()); }

std::uint64_t VirtualRecordingClock::epoch() const {
  std::lock_guard guard(mutex_);
  return epoch_;
}

// `lock` is held on entry and on return, and `ready` runs under it but without mutex_, which
// `epoch` locks itself. The entry in waiters_ lasts for the whole call, since `settled` counts it.
void VirtualRecordingClock::wait_until(std::condition_variable& wake, std::unique_lock<std::mutex>& lock,
                                       Instant deadline, const std::function<bool()>& ready) const {
  std::list<Waiter>::iterator self;
  {
    std::lock_guard guard(mutex_);
    self = waiters_.insert(waiters_.end(), Waiter{deadline, 0});
  }
  for (;;) {
    // The epoch is read before looking, so a change made while looking leaves this waiter unsettled.
    const std::uint64_t looked_at = epoch();
    if (ready() || now() >= deadline) break;
    {
      std::lock_guard guard(mutex_);
      self->seen = looked_at;
    }
    // Time moves without notifying anyone, so waiters look again every millisecond.
    wake.wait_for(lock, std::chrono::milliseconds(1));
  }
  std::lock_guard guard(mutex_);
  waiters_.erase(self);
  ++epoch_;
}

// `start_recording_with` calls this before it spawns the thread, so `settled` already expects a
// thread that has not run yet.
void VirtualRecordingClock::thread_begins() const {
  std::lock_guard guard(mutex_);
  ++threads_;
  ++epoch_;
}

void VirtualRecordingClock::thread_ends() const {
  std::lock_guard guard(mutex_);
  --threads_;
  ++epoch_;
}

void VirtualRecordingClock::touched() const {
  std::lock_guard guard(mutex_);
  ++epoch_;
}

int VirtualRecordingClock::threads() const {
  std::lock_guard guard(mutex_);
  return threads_;
}

// True once every counted thread and `callers` outside threads wait here and have looked since the
// last change. With one recording thread and a caller waiting for its start, that takes 1 + 1 = 2
// waiters, both at the current epoch.
bool VirtualRecordingClock::settled(int callers) const {
  std::lock_guard guard(mutex_);
  if (static_cast<int>(waiters_.size()) != threads_ + callers) return false;
  for (const Waiter& w : waiters_) {
    if (w.seen != epoch_) return false;
  }
  return true;
}

std::optional<Clock::Instant> VirtualRecordingClock::next_event() const {
  std::lock_guard guard(mutex_);
  std::optional<Instant> next;
  if (!due_.empty()) next = due_.begin()->first;
  for (const Waiter& w : waiters_) {
    // A deadline of Instant::max() is a wait without limit and gives no moment to advance to.
    if (w.deadline != Instant::max() && (!next || w.deadline < *next)) next = w.deadline;
  }
  return next;
}

void VirtualRecordingClock::at(Instant when, std::function<void()> action) {
  std::lock_guard guard(mutex_);
  due_.emplace(when, std::move(action));
  ++epoch_;
}

// Time never runs backwards: an earlier `when` only runs what is already due. Actions see the
// target time, not their own due time: if an answer due at 2 s runs in a jump to 5 s, an event
// scripted 1 s after it falls due at 6 s.
void VirtualRecordingClock::advance_to(Instant when) {
  if (when > now()) offset_ = (when - origin_).count();
  touched();
  for (;;) {
    std::function<void()> action;
    {
      std::lock_guard guard(mutex_);
      if (due_.empty() || due_.begin()->first > now()) break;
      action = std::move(due_.begin()->second);
      due_.erase(due_.begin());
    }
    // Runs without mutex_, because an action may call `at`, which locks it. What it adds with no
    // delay is due at once and runs in this same loop.
    action();
  }
  // The actions may have changed what waiters look for, so looks taken during the loop must not
  // count as settled.
  touched();
}

class FakeRecordingStream final : public RecordingStream {
 public:
  FakeRecordingStream(FakeRecordingBackend& backend, RecordingEvents events)
      : backend_(backend), events_(std::make_shared<RecordingEvents>(std::move(events))) {}
  ~FakeRecordingStream() override { backend_.note(&FakeLog::released); }

  // The before_stop events are scheduled only when an Ok answer goes out; the other kinds of
  // answer discard them.
  void start_capture(TimedSender<StreamAnswer> answer) override {
    answer_after(backend_.script_.start, std::move(answer), later(backend_.script_.before_stop));
  }

  void stop_capture(TimedSender<StreamAnswer> answer) override {
    backend_.note(&FakeLog::stop_requested);
    answer_after(backend_.script_.stop, std::move(answer), later(backend_.script_.after_stop));
  }

 private:
  void answer_after(const FakeAnswer& how, TimedSender<StreamAnswer> answer, std::function<void()> then) {
    VirtualRecordingClock& clock = backend_.clock_;
    switch (how.kind) {
      case FakeAnswer::Kind::Never:
        // Kept, never used: the waiting side runs into its time limit.
        kept_.push_back(std::move(answer));
        return;
      // The sender dies on return, so the waiting side gets its timeout without time having to
      // pass.
      case FakeAnswer::Kind::Dropped: return;
      case FakeAnswer::Kind::Ok:
        // Even with no delay the answer goes out only from `advance_to`, never from inside the
        // caller's `start_capture` or `stop_capture`.
        clock.at(clock.now() + how.after, [answer, then] {
          answer.send({});
          then();
        });
        return;
      case FakeAnswer::Kind::Error:
        clock.at(clock.now() + how.after, [answer, error = *how.error] { answer.send(tl::unexpected(error)); });
        return;
    }
  }

  // Schedules `events` relative to the moment it runs; it holds nothing of the stream, which may be
  // gone by then.
  std::function<void()> later(std::vector<ScriptedEvent> events) {
    // Each delay counts from the answer, not from the event before: after an answer at 2 s, delays
    // of 1 s and 3 s give 3 s and 5 s.
    return [&clock = backend_.clock_, sender = events_, events = std::move(events)] {
      for (const auto& scripted : events) {
        clock.at(clock.now() + scripted.after, [sender, event = scripted.event] { sender->send(event); });
      }
    };
  }

  FakeRecordingBackend& backend_;
  std::shared_ptr<RecordingEvents> events_;
  std::vector<TimedSender<StreamAnswer>> kept_;
};

Result<std::unique_ptr<RecordingStream>, CaptureError> FakeRecordingBackend::build(std::uint32_t, const Rect&,
                                                                                   const std::filesystem::path&,
                                                                                   RecordingEvents events) {
  // Nothing notifies `never` and the condition stays false, so only virtual time ends this wait.
  // Going through the clock keeps the building thread among the waiters that `settled` counts.
  if (script_.build_takes > Clock::Duration{}) {
    std::mutex mutex;
    std::condition_variable never;
    std::unique_lock lock(mutex);
    clock_.wait_until(never, lock, clock_.now() + script_.build_takes, [] { return false; });
  }
  if (script_.build_error) return tl::unexpected(*script_.build_error);
  return std::make_unique<FakeRecordingStream>(*this, std::move(events));
}

// Locked because the recording thread writes here while another thread may read `log`. A repeated
// call overwrites the earlier time.
void FakeRecordingBackend::note(std::optional<Clock::Duration> FakeLog::*field) {
  std::lock_guard lock(log_mutex_);
  log_.*field = clock_.elapsed();
}

FakeLog FakeRecordingBackend::log() const {
  std::lock_guard lock(log_mutex_);
  return log_;
}

}  // namespace dornak::capture
