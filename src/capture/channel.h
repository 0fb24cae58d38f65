// Waiting for an answer with a time limit: the convention of every capture and recording call.
//
// An operation hands a completion (which owns the sending end of a channel) to whoever answers,
// possibly on another thread, and waits on the receiving end. No answer in time, or the completion
// dropped without an answer, is `Timeout`; an answer that arrives after the waiter gave up is
// dropped unseen.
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

namespace dornak::capture {

// Limits: captures and recording steps, and the end of a recording.
inline constexpr std::chrono::milliseconds kReplyLimit{10'000};
inline constexpr std::chrono::milliseconds kRecordingEndLimit{30'000};

namespace detail {
template <class T>
struct ChannelState {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<T> queue;
  bool senders_gone = false;
  bool receiver_gone = false;
};
}  // namespace detail

template <class T>
class Receiver;

// The sending end; copies share one end, which closes when the last copy goes.
template <class T>
class Sender {
 public:
  // False when the receiver has gone (the value is then dropped).
  bool send(T value) const {
    auto& s = *guard_->state;
    std::lock_guard lock(s.mutex);
    if (s.receiver_gone) return false;
    s.queue.push_back(std::move(value));
    s.changed.notify_all();
    return true;
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel();

  struct Guard {
    explicit Guard(std::shared_ptr<detail::ChannelState<T>> s) : state(std::move(s)) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    std::shared_ptr<detail::ChannelState<T>> state;
    ~Guard() {
      std::lock_guard lock(state->mutex);
      state->senders_gone = true;
      state->changed.notify_all();
    }
  };
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : guard_(std::make_shared<Guard>(std::move(state))) {}
  std::shared_ptr<Guard> guard_;
};

enum class RecvStatus { Value, TimedOut, Closed };

template <class T>
class Receiver {
 public:
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&&) noexcept = default;
  ~Receiver() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->receiver_gone = true;
    state_->queue.clear();  // answers nobody will read are released here
  }

  // The next value within `limit`; nullopt with `status` TimedOut or Closed otherwise.
  std::optional<T> recv_for(std::chrono::milliseconds limit, RecvStatus* status = nullptr) {
    std::unique_lock lock(state_->mutex);
    const bool ready =
        state_->changed.wait_for(lock, limit, [&] { return !state_->queue.empty() || state_->senders_gone; });
    return take(lock, ready, status);
  }
  // The next value, waiting without limit; nullopt once every sender has gone.
  std::optional<T> recv() {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [&] { return !state_->queue.empty() || state_->senders_gone; });
    return take(lock, true, nullptr);
  }
  // A value if one is queued, without waiting.
  std::optional<T> try_recv() {
    std::unique_lock lock(state_->mutex);
    return take(lock, true, nullptr);
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel();
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

  std::optional<T> take(std::unique_lock<std::mutex>&, bool ready, RecvStatus* status) {
    if (!state_->queue.empty()) {
      T value = std::move(state_->queue.front());
      state_->queue.pop_front();
      if (status) *status = RecvStatus::Value;
      return value;
    }
    if (status) *status = ready && state_->senders_gone ? RecvStatus::Closed : RecvStatus::TimedOut;
    return std::nullopt;
  }
  std::shared_ptr<detail::ChannelState<T>> state_;
};

// An unbounded channel.
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto state = std::make_shared<detail::ChannelState<T>>();
  return {Sender<T>(state), Receiver<T>(state)};
}

// What an answering side calls, once, from any thread.
template <class T>
using Completion = std::function<void(CaptureResult<T>)>;

// Makes a completion-style call synchronous: `call` receives the completion and hands it on; the
// answer is awaited for at most `limit`. Silence or a dropped completion gives `Timeout`.
template <class T, class Call>
CaptureResult<T> await_reply(std::chrono::milliseconds limit, Call&& call) {
  auto [sender, receiver] = make_channel<CaptureResult<T>>();
  call(Completion<T>([sender = std::move(sender)](CaptureResult<T> answer) { sender.send(std::move(answer)); }));
  auto answer = receiver.recv_for(limit);
  if (!answer) return tl::unexpected(CaptureError::timeout());
  return std::move(*answer);
}

}  // namespace dornak::capture
