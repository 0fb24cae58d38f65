// The channels between a recording's threads, and the clock that their time limits run on.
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
struct ChannelState {
  explicit ChannelState(const RecordingClock& c) : clock(&c) {}
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<T> queue;
  int senders = 0;
  bool receiving = true;
  const RecordingClock* clock;
};

template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<ChannelState<T>> state) : state_(std::move(state)) { attach(); }
  Sender(const Sender& other) : state_(other.state_) { attach(); }
  Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { reset(); }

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
  std::shared_ptr<ChannelState<T>> state_;
};

enum class Received { Message, TimedOut, Closed };

template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<ChannelState<T>> state) : state_(std::move(state)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    reset();
    state_ = std::move(other.state_);
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { reset(); }

  // The next message, waiting at most `limit`; `status` tells why there is none.
  std::optional<T> receive_for(RecordingClock::Duration limit, Received* status = nullptr) {
    return take(state_->clock->now() + limit, status);
  }
  // The next message, waiting without limit; none once the channel is closed.
  std::optional<T> receive(Received* status = nullptr) { return take(RecordingClock::Instant::max(), status); }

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
  std::optional<T> take(RecordingClock::Instant deadline, Received* status) {
    std::unique_lock lock(state_->mutex);
    state_->clock->wait_until(state_->wake, lock, deadline,
                              [this] { return !state_->queue.empty() || state_->senders == 0; });
    Received why = Received::Message;
    std::optional<T> message;
    if (!state_->queue.empty()) {
      message.emplace(std::move(state_->queue.front()));
      state_->queue.pop_front();
    } else {
      why = state_->senders == 0 ? Received::Closed : Received::TimedOut;
    }
    if (status != nullptr) *status = why;
    return message;
  }

  std::shared_ptr<ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(const RecordingClock& clock = steady_recording_clock()) {
  auto state = std::make_shared<ChannelState<T>>(clock);
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace dornak::capture::platform
