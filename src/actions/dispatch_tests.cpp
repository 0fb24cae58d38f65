/*
 * Runs the trigger table, the screen-access gate and the background jobs against the fake shell
 * and services of a Rig. A Recorder swaps the operations that triggers start for stubs that note
 * their name and thread, while the real in_background stays in place, so jobs still run on threads
 * of their own. A test therefore calls rig.settle() before it reads what a job did; triggers that
 * run on the caller's thread need no such wait. The last tests cover the wait at exit and the
 * capture state.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "actions/dispatch.h"
#include "actions/test_support.h"
#include "capture/error.h"
#include "windows/windows.h"

namespace dornak::actions {
namespace {

using testing::Rig;

// Every operation of the table, recorded with the thread it ran on.
struct Recorder {
  // One stub call: the text the stub noted, and whether it ran on the thread that built the
  // recorder.
  struct Call {
    std::string what;
    bool on_main = false;
  };
  // Guards `calls`, which job threads append to while the test thread may be reading.
  std::mutex mutex;
  std::vector<Call> calls;
  // Taken at construction, so the recorder has to be built on the thread that later calls
  // run_with; otherwise every on_main would be wrong.
  std::thread::id main = std::this_thread::get_id();

  void note(std::string what) {
    std::lock_guard lock(mutex);
    calls.push_back({std::move(what), std::this_thread::get_id() == main});
  }
  // Hands over the calls and leaves the list empty, so each reading covers only what ran since the
  // last one.
  std::vector<Call> taken() {
    std::lock_guard lock(mutex);
    return std::exchange(calls, {});
  }

  // The stubs capture `this`: the recorder must outlive the table and each job started from it.
  // Entries not replaced here, such as background, keep the program's real operation.
  Operations operations() {
    Operations ops = default_operations();
    // The name is copied into the returned stub, since the parameter is gone by the time a job
    // calls it.
    auto flow = [this](std::string name) {
      return [this, name](const shell::App&) -> Result<void> {
        note(name);
        return {};
      };
    };
    ops.capture_fullscreen = flow("capture_fullscreen");
    ops.repeat_area = flow("repeat_area");
    ops.capture_active_window = flow("capture_active_window");
    ops.cancel_recording = flow("cancel_recording");
    ops.load_clipboard = flow("load_clipboard");
    ops.pick_and_open_file = flow("pick_and_open_file");
    ops.start_overlay = [this](const shell::App&, OverlayMode mode) -> Result<void> {
      // Indexed by the enum's value, so the names must stay in the order of OverlayMode's
      // enumerators; a mode inserted in the middle would shift the texts after it.
      static constexpr const char* kModes[] = {"area", "window", "ocr", "record", "t3"};
      note(std::string("start_overlay ") + kModes[static_cast<int>(mode)]);
      return {};
    };
    ops.toggle_recording = [this](const shell::App&, bool fullscreen) {
      note(std::string("toggle_recording ") + (fullscreen ? "fullscreen" : "area"));
    };
    ops.show_editor = [this](const shell::App&, bool on_top) -> Result<std::string> {
      note(std::string("show_editor ") + (on_top ? "on-top" : "normal"));
      return std::string("editor");
    };
    // A missing tab is noted as "-", which tells the Settings trigger from Updates, whose tab is
    // "updates".
    ops.show_settings = [this](const shell::App&, const std::optional<std::string>& tab) -> Result<void> {
      note("show_settings " + tab.value_or("-"));
      return {};
    };
    return ops;
  }
};

// What one trigger must do: `call` is compared with the exact text the stub notes, including the
// mode, tab or flag after the name.
struct Row {
  Action action;
  const char* call;
  bool on_main;  // runs on the caller's thread
  bool gated;    // behind the screen-access gate
};

// The whole table, with screen access granted and then refused.
TEST(Dispatch, EveryActionRunsItsOperationOnItsThreadBehindItsGate) {
  const Row rows[] = {
      {Action::CaptureFullscreen, "capture_fullscreen", false, true},
      {Action::CaptureArea, "start_overlay area", false, true},
      {Action::CaptureAreaT3, "start_overlay t3", false, true},
      {Action::CaptureRepeatArea, "repeat_area", false, true},
      {Action::CaptureAnyWindow, "start_overlay window", false, true},
      {Action::CaptureActiveWindow, "capture_active_window", false, true},
      {Action::RecognizeText, "start_overlay ocr", false, true},
      {Action::RecordArea, "toggle_recording area", true, false},
      {Action::RecordFullscreen, "toggle_recording fullscreen", true, false},
      {Action::RecordCancel, "cancel_recording", false, false},
      {Action::ShowApp, "show_editor on-top", true, false},
      {Action::LoadClipboard, "load_clipboard", false, false},
      {Action::OpenFile, "pick_and_open_file", false, false},
      {Action::Settings, "show_settings -", true, false},
      {Action::Updates, "show_settings updates", true, false},
  };
  // An action added without a row here fails the test at once.
  ASSERT_EQ(std::size(rows), kActionCount);
  // Differs from the default so that the "show_editor on-top" row proves that the setting is read
  // from the store and passed on.
  settings::Settings on_top;
  on_top.always_on_top = true;
  for (bool granted : {true, false}) {
    Rig rig(on_top);
    rig.permissions->set_granted(granted);
    // Refusing the permission alone is not enough: the gate then probes the shareable content and
    // opens if that works, so the probe has to fail as well.
    if (!granted) rig.source->answer_content(capture::platform::Answer::fail(capture::CaptureError::system("nein")));
    Recorder recorder;
    const Operations ops = recorder.operations();
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(id(row.action)) + (granted ? " granted" : " denied"));
      run_with(ops, rig.app, row.action);
      // Waits for the job of this row, so that its call is neither missed nor counted for the next
      // row.
      ASSERT_TRUE(rig.settle());
      auto calls = recorder.taken();
      if (row.gated && !granted) {
        EXPECT_TRUE(calls.empty());
        continue;
      }
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(calls[0].what, row.call);
      EXPECT_EQ(calls[0].on_main, row.on_main);
    }
    // Holds for the refused round too: a closed gate counts as a successful job, so nothing is
    // logged as an error or notified.
    EXPECT_TRUE(rig.errors().empty());
    EXPECT_TRUE(rig.notifier->posted().empty());
  }
}

// An open overlay keeps the screen and the keyboard: the full-screen key would capture the overlay
// and open the editor beneath it, so it is dropped like every trigger but the cancel of a prepared
// recording (and the stop of a running one, in the recording flow's tests). A stuck overlay holds
// nothing back.
TEST(Dispatch, AnOpenOverlayDropsEveryTriggerButCancellingARecording) {
  Rig rig;
  Recorder recorder;
  const Operations ops = recorder.operations();
  const auto run_all = [&] {
    std::vector<std::string> ran;
    // Casting the counter to Action relies on the enumerators running from 0 to kActionCount - 1
    // without gaps.
    for (std::uint8_t i = 0; i < kActionCount; ++i) {
      run_with(ops, rig.app, static_cast<Action>(i));
      EXPECT_TRUE(rig.settle());
      for (const auto& call : recorder.taken()) ran.push_back(call.what);
    }
    return ran;
  };
  // Registered just now, so it counts as open although it was never shown.
  rig.session->overlay.set(Overlay{{}, {}, std::chrono::steady_clock::now(), OverlayMode::Area, 1});
  EXPECT_EQ(run_all(), (std::vector<std::string>{"cancel_recording"}));
  // A prepared recording is not in the Running phase, so RecordArea and RecordFullscreen do not
  // get past the overlay check.
  rig.session->recording.set(RecordingPrepared{{0, 0, 100, 100}, 1});  // starting it would film the overlay
  EXPECT_EQ(run_all(), (std::vector<std::string>{"cancel_recording"}));

  // Registered more than 5 s ago and never shown: stuck, it holds nothing back.
  rig.session->overlay.set(
      Overlay{{}, {}, std::chrono::steady_clock::now() - std::chrono::seconds(6), OverlayMode::Area, 1});
  // Each action notes exactly one call, so the number of calls equals the number of actions. The
  // prepared recording from above is still set.
  EXPECT_EQ(run_all().size(), kActionCount);
  EXPECT_TRUE(rig.notifier->posted().empty());
}

// Both window operations run inside run_with on the caller's thread, outside in_background, which
// is why their errors reach the log but not the notifier, and why no settle is needed.
TEST(Dispatch, WindowFailuresAreLoggedWithoutNotification) {
  Rig rig;
  Recorder recorder;
  Operations ops = recorder.operations();
  ops.show_editor = [](const shell::App&, bool) -> Result<std::string> { return fail("kein Editor"); };
  ops.show_settings = [](const shell::App&, const std::optional<std::string>&) -> Result<void> {
    return fail("keine Einstellungen");
  };
  for (Action action : {Action::ShowApp, Action::Settings, Action::Updates}) run_with(ops, rig.app, action);
  ASSERT_EQ(rig.errors().size(), 3u);
  EXPECT_EQ(rig.errors()[0].message, "kein Editor");
  EXPECT_EQ(rig.errors()[0].target, kLogTarget);
  // Index 2 is Updates, the third action of the loop; it shares the failing show_settings with
  // Settings.
  EXPECT_EQ(rig.errors()[2].message, "keine Einstellungen");
  EXPECT_TRUE(rig.notifier->posted().empty());
}

TEST(Dispatch, ShowAppTakesTheAlwaysOnTopOfTheMoment) {
  Rig rig;
  // Goes through `run` and the real show_editor, so the fake shell ends up holding a window whose
  // options can be inspected.
  run(rig.app, Action::ShowApp);
  ASSERT_NE(rig.shell.window(windows::kEditor), nullptr);
  EXPECT_FALSE(rig.shell.window(windows::kEditor)->options.always_on_top);
  settings::Settings on_top;
  on_top.always_on_top = true;
  rig.set_settings(on_top);
  // The editor already exists by now: the second run must carry the changed setting over to the
  // open window.
  run(rig.app, Action::ShowApp);
  EXPECT_TRUE(rig.shell.window(windows::kEditor)->options.always_on_top);
}

// ---- The screen-access gate ----

TEST(Gate, DeniedShowsThePermissionWindowAndDropsTheJobSilently) {
  Rig rig;
  rig.permissions->set_granted(false);
  rig.source->answer_content(capture::platform::Answer::fail(capture::CaptureError::system("verweigert")));
  // Atomic because the job increments it on its own thread.
  std::atomic<int> ran = 0;
  in_background(rig.app, with_screen_access(rig.app, [&]() -> Result<void> {
                  ++ran;
                  return {};
                }));
  ASSERT_TRUE(rig.settle());
  EXPECT_EQ(ran, 0);
  // The system is asked once, before the permission window is shown.
  EXPECT_EQ(rig.permissions->requests(), 1);
  ASSERT_NE(rig.shell.window(windows::kPermission), nullptr);
  EXPECT_TRUE(rig.shell.window(windows::kPermission)->visible);
  // Looks at the whole log, not just the errors: the dropped job leaves no line at all.
  EXPECT_TRUE(rig.logged().empty());
  EXPECT_TRUE(rig.notifier->posted().empty());
}

TEST(Gate, TheContentProbeGrantsWhenThePermissionSaysNo) {
  Rig rig;
  // Only the permission is refused here. The source still answers the content probe, and that
  // answer alone lets the job run, without a request or a permission window.
  rig.permissions->set_granted(false);
  std::atomic<int> ran = 0;
  in_background(rig.app, with_screen_access(rig.app, [&]() -> Result<void> {
                  ++ran;
                  return {};
                }));
  ASSERT_TRUE(rig.settle());
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(rig.permissions->requests(), 0);
  EXPECT_EQ(rig.shell.window(windows::kPermission), nullptr);
}

TEST(Gate, APermissionWindowThatCannotBeShownIsTheJobsError) {
  Rig rig;
  rig.permissions->set_granted(false);
  rig.source->answer_content(capture::platform::Answer::fail(capture::CaptureError::system("verweigert")));
  // With the main thread gone the permission window cannot be shown. That error becomes the job's
  // result, and in_background reports it in the log and as a notification.
  rig.shell.fake_main_thread().shut_down();
  in_background(rig.app, with_screen_access(rig.app, [] { return Result<void>{}; }));
  ASSERT_TRUE(rig.settle());
  ASSERT_EQ(rig.errors().size(), 1u);
  EXPECT_EQ(rig.errors()[0].message, kLoopEndedText);
  EXPECT_EQ(rig.notifier->posted(),
            (std::vector<notify::Posted>{{"Aufnahme fehlgeschlagen", std::string(kLoopEndedText)}}));
}

// ---- Background jobs ----

TEST(Background, FailuresAndExceptionsAreReportedOnceEach) {
  Rig rig;
  in_background(rig.app, [] { return Result<void>(fail(capture::CaptureError::timeout().text())); });
  // Settling after each job fixes the order of the reports, which the comparison below depends on.
  ASSERT_TRUE(rig.settle());
  in_background(rig.app, []() -> Result<void> { throw std::runtime_error("kaputt"); });
  ASSERT_TRUE(rig.settle());
  // A job that succeeds must add nothing to the two reports.
  in_background(rig.app, [] { return Result<void>{}; });
  ASSERT_TRUE(rig.settle());
  const std::vector<notify::Posted> expected = {
      {"Aufnahme fehlgeschlagen", "Die Bildschirmaufnahme hat nicht rechtzeitig geantwortet"},
      {"Aufnahme fehlgeschlagen", "kaputt"},
  };
  EXPECT_EQ(rig.notifier->posted(), expected);
  ASSERT_EQ(rig.errors().size(), 2u);
  EXPECT_EQ(rig.errors()[0].message, expected[0].body);
  EXPECT_EQ(rig.errors()[1].message, "kaputt");
  EXPECT_EQ(rig.errors()[1].target, kLogTarget);
}

TEST(Background, RunReturnsWithoutWaitingForTheJob) {
  Rig rig;
  std::atomic<bool> release = false;
  Recorder recorder;
  Operations ops = recorder.operations();
  ops.capture_fullscreen = [&](const shell::App&) -> Result<void> {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return {};
  };
  run_with(ops, rig.app, Action::CaptureFullscreen);
  // The job spins until `release` is set, so a wait of 20 ms has to run out. This is an EXPECT so
  // that the test goes on to release the job, which uses its local variables.
  EXPECT_FALSE(wait_for_jobs(std::chrono::milliseconds(20)));
  release = true;
  EXPECT_TRUE(rig.settle());
}

// A job still running when the program ends: the exit waits for it; one that never ends does not
// get to use a shell that is being destroyed, because the process ends first.
TEST(BackgroundDeathTest, AJobThatOutlivesTheLoopEndsTheProcessBeforeTheDestructors) {
  // The threadsafe style runs the test binary anew for the child instead of continuing from a fork
  // of a process that may already have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Exit code 0 can only come from settle_jobs_at_exit, whose wait of 50 ms runs out; reaching
  // std::abort would end the child by a signal instead.
  EXPECT_EXIT(
      {
        auto rig = std::make_unique<Rig>();
        in_background(rig->app, [] {
          for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
          return Result<void>{};
        });
        settle_jobs_at_exit(std::chrono::milliseconds(50));
        rig.reset();  // not reached
        std::abort();
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(Background, TheExitWaitsForAJobThatEnds) {
  auto rig = std::make_unique<Rig>();
  std::atomic<bool> done = false;
  in_background(rig->app, [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    done = true;
    return Result<void>{};
  });
  // The job needs about 100 ms of the 5 s, so the call returns normally, and only after `done` was
  // set. Had the limit run out, the process would have ended here.
  settle_jobs_at_exit(std::chrono::seconds(5));
  EXPECT_TRUE(done);
}

// ---- The capture state ----

TEST(Session, ElapsedOnlyWhileRecording) {
  Session session;
  EXPECT_EQ(session.recording_elapsed(), std::nullopt);
  session.recording.set(RecordingState(RecordingPrepared{{0, 0, 100, 100}, 1}));
  // A prepared recording has no elapsed time yet; only a running one does.
  EXPECT_EQ(session.recording_elapsed(), std::nullopt);
  session.last_area.set(LastArea{3, {1, 2, 3, 4}});
  EXPECT_EQ(session.last_area.get(), (LastArea{3, {1, 2, 3, 4}}));
  // The first take empties the slot, so the second finds nothing.
  EXPECT_TRUE(session.recording.take().has_value());
  EXPECT_FALSE(session.recording.take().has_value());
}

}  // namespace
}  // namespace dornak::actions
