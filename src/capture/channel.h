// Waiting for an answer with a time limit: the convention of every capture and recording call.
//
// A channel is unbounded: sending never blocks. The receiving side waits for a message with or
// without a time limit and learns when every sender has gone (the channel is closed). A message
// sent after the receiver has gone is refused and dropped unseen. The time limits read the clock
// the channel was made with (core/clock.h): the machine's unless a test gives a virtual one.
//
// An operation hands a completion (which owns a sending end) to whoever answers, possibly on
// another thread, and waits on the receiving end. No answer in time, or the completion dropped
// without an answer, is `Timeout`.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "capture/error.h"
#include "core/clock.h"

namespace dornak::capture {

// Limits: captures and recording steps, and the end of a recording.
inline constexpr std::chrono::milliseconds kReplyLimit{10'000};
inline constexpr std::chrono::milliseconds kRecordingEndLimit{30'000};

template <class T>
struct TimedChannelState {
  explicit TimedChannelState(const Clock& c) : clock(&c) {}
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<T> queue;
  int senders = 0;
  bool receiving = true;
  const Clock* clock;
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
  std::optional<T> receive_for(Clock::Duration limit, TimedReceived* status = nullptr) {
    return take(state_->clock->now() + limit, status);
  }
  // The next message, waiting without limit; none once the channel is closed.
  std::optional<T> receive(TimedReceived* status = nullptr) { return take(Clock::Instant::max(), status); }

  // Stops receiving: later sends are refused, queued messages (answers nobody will read) are
  // released here.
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
  std::optional<T> take(Clock::Instant deadline, TimedReceived* status) {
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
std::pair<TimedSender<T>, TimedReceiver<T>> make_timed_channel(const Clock& clock = monotonic_clock()) {
  auto state = std::make_shared<TimedChannelState<T>>(clock);
  return {TimedSender<T>(state), TimedReceiver<T>(state)};
}

// What an answering side calls, once, from any thread.
template <class T>
using Completion = std::function<void(CaptureResult<T>)>;

// Makes a completion-style call synchronous: `call` receives the completion and hands it on; the
// answer is awaited for at most `limit`. Silence or a dropped completion gives `Timeout`.
template <class T, class Call>
CaptureResult<T> await_reply(std::chrono::milliseconds limit, Call&& call) {
  auto [sender, receiver] = make_timed_channel<CaptureResult<T>>();
  call(Completion<T>([sender = std::move(sender)](CaptureResult<T> answer) { sender.send(std::move(answer)); }));
  auto answer = receiver.receive_for(limit);
  if (!answer) return tl::unexpected(CaptureError::timeout());
  return std::move(*answer);
}

}  // namespace dornak::capture
