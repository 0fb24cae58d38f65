// The channels between a recording's threads, and the clock that their time limits run on.
//
// These follow the convention of capture/channel.h (no answer in time, or the sending end gone,
// is a timeout) and add a clock: the recording's tests run its limits on a virtual one.
//
// A channel is unbounded: sending never blocks. The receiving side waits for a message with or
// without a time limit and learns when every sender has gone (the channel is closed). A message
// sent after the receiver has gone is refused and dropped unseen. The time limits read the clock
// they were made with, so the tests can run them on a virtual clock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace dornak::capture::platform {

class RecordingClock {
 public:
  using Instant = std::chrono::steady_clock::time_point;
  using Duration = std::chrono::steady_clock::duration;

  virtual ~RecordingClock() = default;
  virtual Instant now() const = 0;
  // Waits on `wake` (whose mutex `lock` holds) until `ready()` holds or `deadline` has passed;
  // Instant::max() waits without limit.
  virtual void wait_until(std::condition_variable& wake, std::unique_lock<std::mutex>& lock, Instant deadline,
                          const std::function<bool()>& ready) const = 0;

  // A virtual clock moves on only while every thread that uses it is blocked in `wait_until`.
  // These tell it which threads exist and when a waiter may have become ready; the machine's
  // clock ignores them.
  virtual void thread_begins() const {}
  virtual void thread_ends() const {}
  virtual void touched() const {}
};

// The monotonic clock of the machine.
const RecordingClock& steady_recording_clock();

template <class T>
struct TimedChannelState {
  explicit TimedChannelState(const RecordingClock& c) : clock(&c) {}
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<T> queue;
  int senders = 0;
  bool receiving = true;
  const RecordingClock* clock;
};

template <class T>
class TimedSender {
 public:
  TimedSender() = default;
  explicit TimedSender(std::shared_ptr<TimedChannelState<T>> state) : state_(std::move(state)) { attach(); }
  TimedSender(const TimedSender& other) : state_(other.state_) { attach(); }
  TimedSender(TimedSender&& other) noexcept : state_(std::move(other.state_)) {}
  TimedSender& operator=(TimedSender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~TimedSender() { reset(); }

  // False when nobody receives any more; the message is dropped then.
  bool send(T message) const {
    if (!state_) return false;
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->receiving) return false;
      state_->queue.push_back(std::move(message));
    }
    state_->wake.notify_all();
    state_->clock->touched();
    return true;
  }

  // Drops this sending end; the channel closes when the last one goes.
  void reset() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      --state_->senders;
    }
    state_->wake.notify_all();
    state_->clock->touched();
    state_.reset();
  }

  explicit operator bool() const { return static_cast<bool>(state_); }

 private:
  void attach() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  std::shared_ptr<TimedChannelState<T>> state_;
};

enum class TimedReceived { Message, TimedOut, Closed };

template <class T>
class TimedReceiver {
 public:
  TimedReceiver() = default;
  explicit TimedReceiver(std::shared_ptr<TimedChannelState<T>> state) : state_(std::move(state)) {}
  TimedReceiver(TimedReceiver&&) noexcept = default;
  TimedReceiver& operator=(TimedReceiver&& other) noexcept {
    reset();
    state_ = std::move(other.state_);
    return *this;
  }
  TimedReceiver(const TimedReceiver&) = delete;
  TimedReceiver& operator=(const TimedReceiver&) = delete;
  ~TimedReceiver() { reset(); }

  // The next message, waiting at most `limit`; `status` tells why there is none.
  std::optional<T> receive_for(RecordingClock::Duration limit, TimedReceived* status = nullptr) {
    return take(state_->clock->now() + limit, status);
  }
  // The next message, waiting without limit; none once the channel is closed.
  std::optional<T> receive(TimedReceived* status = nullptr) { return take(RecordingClock::Instant::max(), status); }

  // Stops receiving: later sends are refused, queued messages are dropped.
  void reset() {
    if (!state_) return;
    std::deque<T> dropped;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiving = false;
      dropped.swap(state_->queue);
    }
    state_.reset();
  }

 private:
  std::optional<T> take(RecordingClock::Instant deadline, TimedReceived* status) {
    std::unique_lock lock(state_->mutex);
    state_->clock->wait_until(state_->wake, lock, deadline,
                              [this] { return !state_->queue.empty() || state_->senders == 0; });
    TimedReceived why = TimedReceived::Message;
    std::optional<T> message;
    if (!state_->queue.empty()) {
      message.emplace(std::move(state_->queue.front()));
      state_->queue.pop_front();
    } else {
      why = state_->senders == 0 ? TimedReceived::Closed : TimedReceived::TimedOut;
    }
    if (status != nullptr) *status = why;
    return message;
  }

  std::shared_ptr<TimedChannelState<T>> state_;
};

template <class T>
std::pair<TimedSender<T>, TimedReceiver<T>> make_timed_channel(const RecordingClock& clock = steady_recording_clock()) {
  auto state = std::make_shared<TimedChannelState<T>>(clock);
  return {TimedSender<T>(state), TimedReceiver<T>(state)};
}

}  // namespace dornak::capture::platform
