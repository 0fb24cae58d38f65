// Posting work to the main thread, where everything GTK, GDK, Xlib and WebKit runs.
//
// Other threads post closures; a caller that needs the answer waits for it with `call`. Once the
// loop has ended, posting fails and every waiting call returns an error instead of hanging.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <type_traits>

#include "core/result.h"

namespace dornak {

inline constexpr std::string_view kLoopEndedText = "Die Ereignisschleife läuft nicht mehr";

class MainThread {
 public:
  virtual ~MainThread() = default;

  // Queues `task`; false (and `task` dropped) once the loop has ended.
  virtual bool post(std::function<void()> task) = 0;
  // Whether the calling thread is the main thread.
  virtual bool is_current() const = 0;

  // Runs `f` on the main thread and waits for its value. Runs at once when called on the main
  // thread. Fails with kLoopEndedText when the loop ended before `f` ran.
  template <class F>
  auto call(F&& f) -> Result<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    if (is_current()) {
      if constexpr (std::is_void_v<R>) {
        f();
        return {};
      } else {
        return f();
      }
    }
    auto promise = std::make_shared<std::promise<R>>();
    auto future = promise->get_future();
    // Only the closure owns the promise: dropping it unrun breaks the promise and wakes the waiter.
    const bool posted = post([promise = std::move(promise), fn = std::forward<F>(f)]() mutable {
      if constexpr (std::is_void_v<R>) {
        fn();
        promise->set_value();
      } else {
        promise->set_value(fn());
      }
    });
    if (!posted) return fail(std::string(kLoopEndedText));
    try {
      if constexpr (std::is_void_v<R>) {
        future.get();
        return {};
      } else {
        return future.get();
      }
    } catch (const std::future_error&) {  // the closure was dropped unrun: the loop has ended
      return fail(std::string(kLoopEndedText));
    }
  }
};

// The GLib main loop's default context (the GTK loop). Construct it on the main thread.
class GlibMainThread final : public MainThread {
 public:
  GlibMainThread();
  ~GlibMainThread() override;
  bool post(std::function<void()> task) override;
  bool is_current() const override;
  // Called when the loop has ended: drops what is queued, so that waiting callers fail.
  void shut_down();

  struct Queue;

 private:
  std::shared_ptr<Queue> queue_;
};

// For tests: a queue that the test drains itself, as the loop would.
class FakeMainThread final : public MainThread {
 public:
  FakeMainThread();
  ~FakeMainThread() override;
  bool post(std::function<void()> task) override;
  bool is_current() const override;
  // Runs what is queued (also what the tasks queue meanwhile); returns how many ran.
  int drain();
  // Makes the calling thread the main thread (the constructing thread is, at first).
  void adopt_current_thread();
  void shut_down();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace dornak
