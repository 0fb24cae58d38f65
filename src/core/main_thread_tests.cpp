/*
 * These tests check that work posted from other threads runs on the main thread and that waiting
 * callers get an error once the loop has ended. A worker thread makes the calls while the test
 * thread plays the main thread, by draining the fake queue or by running a real GLib loop. A last
 * test covers the one-value-per-type registry.
 */
#include "core/main_thread.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <thread>

#include "core/state.h"

using namespace dornak;

namespace {

TEST(MainThread, CallFromAnotherThreadRunsOnTheLoop) {
  FakeMainThread main;
  Result<int> answer = fail("not yet");
  std::thread worker([&] { answer = main.call([] { return 7; }); });
  while (main.drain() == 0) std::this_thread::yield();
  worker.join();
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, 7);
  EXPECT_EQ(*main.call([] { return 8; }), 8);  // on the main thread itself: at once
}

TEST(MainThread, AWaitingCallFailsWhenTheLoopEnds) {
  FakeMainThread main;
  Result<int> answer = 0;
  std::thread worker([&] { answer = main.call([] { return 1; }); });
  // The call is queued but never run: ending the loop must wake it with an error.
  for (;;) {
    std::this_thread::yield();
    // Whether the worker posted before or after the shutdown, the result is the same: a queued
    // closure breaks its promise, a late post is refused.
    if (main.post([] {})) {
      main.shut_down();
      break;
    }
  }
  worker.join();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), kLoopEndedText);
  EXPECT_FALSE(main.post([] {}));
}

TEST(MainThread, GlibLoopRunsPostedWorkInOrderAndFailsAfterShutDown) {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  GlibMainThread main;
  std::vector<int> order;
  Result<std::string> answer = fail("");
  std::thread worker([&] {
    main.post([&] { order.push_back(1); });
    answer = main.call([&] {
      order.push_back(2);
      return std::string("ok");
    });
    // Posted only after the call has returned, so the loop cannot quit before both earlier tasks
    // ran.
    main.post([loop] { g_main_loop_quit(loop); });
  });
  g_main_loop_run(loop);
  worker.join();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_EQ(*answer, "ok");

  main.shut_down();
  // Needs another thread: on the main thread, call would run the function directly and succeed
  // even after shut_down.
  std::thread late([&] { answer = main.call([] { return std::string("never"); }); });
  late.join();
  EXPECT_FALSE(answer);
  g_main_loop_unref(loop);
}

TEST(ManagedState, EachTypeOnce) {
  ManagedState state;
  EXPECT_EQ(state.try_get<int>(), nullptr);
  EXPECT_TRUE(state.manage(std::make_shared<int>(3)));
  EXPECT_FALSE(state.manage(std::make_shared<int>(4)));
  EXPECT_EQ(*state.try_get<int>(), 3);
}

}  // namespace
