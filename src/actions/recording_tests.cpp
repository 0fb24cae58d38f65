// The recording flow against fakes: a shell of records, the scripted engine on a virtual clock
// (whose stream creates its file at build, as the real one does), a notifier that records, and
// hooks for the status bar and the file manager. The test thread is the main thread; it runs
// what the flow posts there while it moves the virtual time on.
#include <gtest/gtest.h>

#include <sys/xattr.h>

#include <algorithm>
#include <future>
#include <thread>

#include "actions/actions.h"
#include "actions/recording.h"
#include "capture/recording_fake.h"
#include "files/files.h"
#include "notify/notify.h"
#include "permission/permission.h"
#include "settings/settings.h"
#include "shell/fake_shell.h"
#include "support/scratch.h"
#include "windows/windows.h"

namespace dornak::actions {
namespace {

using namespace std::chrono_literals;
using capture::FakeAnswer;
using capture::FakeRecordingBackend;
using capture::FakeScript;
using capture::RecordingBackend;
using capture::Rect;
using RecordingClock = Clock;
using capture::RecordingEvent;
using capture::RecordingStream;
using capture::TimedSender;
using capture::VirtualRecordingClock;

const Rect kDisplay{0, 0, 1440, 900};
const Rect kArea{100, 100, 400, 300};
constexpr std::uint32_t kDisplayId = 7;

// The scripted engine, with a file at the path from the build on, as the encoder opens it there.
class FileBackend final : public RecordingBackend {
 public:
  explicit FileBackend(FakeScript script) : fake_(std::move(script)) {}
  const RecordingClock& clock() const override { return fake_.clock(); }
  std::optional<std::string> unsupported() override { return fake_.unsupported(); }
  capture::CaptureResult<std::unique_ptr<RecordingStream>> build(std::uint32_t id, const Rect& area,
                                                                 const std::filesystem::path& path,
                                                                 capture::RecordingEvents events) override {
    ++builds;
    auto built = fake_.build(id, area, path, std::move(events));
    if (built) {
      FILE* file = std::fopen(path.c_str(), "wb");
      if (file) std::fclose(file);
    }
    return built;
  }
  VirtualRecordingClock& virtual_clock() { return fake_.virtual_clock(); }
  capture::FakeLog log() const { return fake_.log(); }
  std::atomic<int> builds{0};

 private:
  FakeRecordingBackend fake_;
};

struct Title {
  double at;                      // virtual seconds
  std::optional<double> elapsed;  // none: cleared
};

struct Fixture {
  explicit Fixture(FakeScript script = {}) : backend(std::make_shared<FileBackend>(std::move(script))) {
    auto svc = std::make_shared<Services>();
    svc->notifier = notifier;
    svc->permissions = std::make_shared<permission::FakePermissions>(true);
    svc->recording_backend = backend;
    manage_state(app, svc);
    settings::Settings s;
    s.save_folder = folder.path().string();
    shell.state().manage(std::make_shared<settings::Store>(folder.path() / "settings.json", s));
    auto h = std::make_shared<RecordingHooks>();
    h->refresh_menu = [this](const shell::App&) -> Result<void> {
      std::lock_guard lock(mutex);
      ++refreshes;
      if (refresh_error) return fail(*refresh_error);
      return {};
    };
    h->show_time = [this](const shell::App&, std::optional<std::chrono::duration<double>> elapsed) {
      std::lock_guard lock(mutex);
      titles.push_back({seconds(), elapsed ? std::optional(elapsed->count()) : std::nullopt});
    };
    h->reveal = [this](const std::filesystem::path& path) {
      std::lock_guard lock(mutex);
      revealed.push_back(path);
    };
    h->display_under_cursor = [](const shell::App&) -> Result<RecordingHooks::Display> {
      return RecordingHooks::Display{kDisplayId, kDisplay};
    };
    shell.state().manage(h);
  }

  ~Fixture() {
    // Nothing of a test may run on into the next one: the jobs end, and so do the threads of the
    // clock (a timer of a stopped recording ends at its next turn, the engine once it is stopped).
    drive([this] { return wait_for_jobs(0ms) && clock().threads() == 0; });
  }

  VirtualRecordingClock& clock() { return backend->virtual_clock(); }
  double seconds() { return std::chrono::duration<double>(clock().elapsed()).count(); }
  Session& session() { return *app.managed<Session>(); }

  RecordingPhase phase() {
    return session().recording.with([](const std::optional<RecordingState>& s) { return recording_phase(s); });
  }
  bool starting() {
    return session().recording.with(
        [](const std::optional<RecordingState>& s) { return s && std::holds_alternative<RecordingStarting>(*s); });
  }

  // Moves the virtual time on whenever every thread of the clock is blocked, running what the
  // flow posts to the main thread, until `done()`. With `until` (a virtual second), time goes no
  // further than that, and when nothing is due before it the clock jumps there and the drive ends.
  void drive(const std::function<bool()>& done, std::optional<double> until = std::nullopt) {
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    const auto limit = [&] {
      return clock().now() +
             std::chrono::duration_cast<RecordingClock::Duration>(std::chrono::duration<double>(*until - seconds()));
    };
    for (;;) {
      shell.fake_main_thread().drain();
      if (done()) return;
      if (std::chrono::steady_clock::now() > give_up) {
        ADD_FAILURE() << "the flow does not get on";
        return;
      }
      if (!clock().settled(0)) {
        std::this_thread::sleep_for(50us);
        continue;
      }
      auto next = clock().next_event();
      if (until && (!next || *next > limit())) {
        clock().advance_to(limit());
        shell.fake_main_thread().drain();
        return;
      }
      if (!next) {
        std::this_thread::sleep_for(50us);
        continue;
      }
      clock().advance_to(*next);
    }
  }
  // Waits, without moving the time, until every thread of the clock is blocked in a wait. From
  // then on none of them starts another thread of the clock before the time moves.
  void quiesce() {
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    while (!clock().settled(0)) {
      shell.fake_main_thread().drain();
      if (std::chrono::steady_clock::now() > give_up) {
        ADD_FAILURE() << "the flow's threads do not come to rest";
        return;
      }
      std::this_thread::sleep_for(50us);
    }
  }
  // Runs begin, stop or the exit on a thread of its own and waits for it. Each of them counts
  // itself on the engine's clock first; time moves only once it has. The count is taken at rest:
  // a begin still on its way into the engine would otherwise add the engine's thread to it, and
  // the time would move before the operation has even looked at the state.
  Result<void> step(const std::function<Result<void>()>& operation) {
    quiesce();
    const int before = clock().threads();
    auto future = std::async(std::launch::async, operation);
    const auto ready = [&] { return future.wait_for(0s) == std::future_status::ready; };
    while (clock().threads() <= before && !ready()) std::this_thread::sleep_for(20us);
    drive(ready);
    return future.get();
  }
  // Lets the background jobs run to their end, with time moving as they wait.
  void settle_jobs() {
    drive([] { return wait_for_jobs(0ms); });
  }
  void run_until(double second) {
    drive([] { return false; }, second);
  }

  std::vector<std::filesystem::path> films() {
    std::vector<std::filesystem::path> out;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
      if (entry.path().extension() == ".mp4") out.push_back(entry.path());
    }
    return out;
  }
  bool has_window(std::string_view label) {
    shell.fake_main_thread().drain();
    return shell.has_window(label);
  }
  bool windows_open() { return has_window(windows::kRecordingFrame) || has_window(windows::kRecordingBar); }
  int started_events() {
    int n = 0;
    for (const auto& e : shell.emitted()) n += e.event == kRecordingStartedEvent ? 1 : 0;
    return n;
  }

  testing::ScratchDir folder{"dornak-recording"};
  std::shared_ptr<FileBackend> backend;
  std::shared_ptr<notify::FakeNotifier> notifier = std::make_shared<notify::FakeNotifier>();
  shell::FakeShell shell;
  shell::App app{shell};

  std::mutex mutex;
  int refreshes = 0;
  std::optional<std::string> refresh_error;
  std::vector<Title> titles;
  std::vector<std::filesystem::path> revealed;
};

// ---- geometry ----

struct GeometryCase {
  const char* name;
  Rect display, area;
  Rect frame, bar;
  Rect prepared;  // the frame window's cut-out while prepared
};

TEST(RecordingGeometry, FrameAroundTheAreaClippedAndTheBarBelowAboveOrInside) {
  const GeometryCase cases[] = {
      {"room all round: bar centred below", kDisplay, kArea, {96, 96, 408, 308}, {185, 416, 230, 48}, {4, 4, 400, 300}},
      {"full screen: bar inside at the bottom, the frame inside the display's edge until it runs",
       kDisplay,
       {0, 0, 1440, 900},
       {0, 0, 1440, 900},
       {605, 840, 230, 48},
       {4, 4, 1432, 892}},
      {"at the left and top edges", kDisplay, {0, 0, 300, 200}, {0, 0, 304, 204}, {35, 216, 230, 48}, {4, 4, 296, 196}},
      {"two points from the left edge",
       kDisplay,
       {2, 100, 400, 300},
       {0, 96, 406, 308},
       {87, 416, 230, 48},
       {4, 4, 398, 300}},
      {"second display, area at its corner: bar pushed to its left edge",
       {1440, 0, 1920, 1080},
       {10, 10, 100, 100},
       {1446, 6, 108, 108},
       {1440, 126, 230, 48},
       {4, 4, 100, 100}},
      {"no room below: bar above the area",
       kDisplay,
       {500, 300, 200, 560},
       {496, 296, 208, 568},
       {485, 236, 230, 48},
       {4, 4, 200, 560}},
      {"at the right edge: bar stays on the display",
       kDisplay,
       {1340, 100, 100, 100},
       {1336, 96, 104, 108},
       {1210, 216, 230, 48},
       {4, 4, 96, 100}},
      {"display narrower than the bar: bar at its left edge",
       {-200, 0, 200, 300},
       {20, 20, 100, 100},
       {-184, 16, 108, 108},
       {-200, 136, 230, 48},
       {4, 4, 100, 100}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RecordingGeometry g = recording_geometry(c.display, c.area);
    EXPECT_EQ(g.frame, c.frame);
    EXPECT_EQ(g.bar, c.bar);
    const Rect global = geometry::to_global(c.area, c.display);
    EXPECT_EQ(prepared_cutout(g.frame, global), c.prepared);
    // Once it runs nothing of the frame lies over the area.
    EXPECT_EQ(running_cutout(g.frame, global), geometry::to_local(global, g.frame));
  }
}

// ---- prepare ----

TEST(RecordingFlow, PreparingShowsAClickThroughFrameAndAFocusedBar) {
  Fixture f;
  ASSERT_TRUE(prepare_recording(f.app, kDisplayId, kDisplay, kArea));
  EXPECT_EQ(f.phase(), RecordingPhase::Prepared);
  const auto frame = f.shell.window_options(windows::kRecordingFrame);
  const auto bar = f.shell.window_options(windows::kRecordingBar);
  ASSERT_TRUE(frame && bar);
  EXPECT_EQ(frame->title, "Aufnahmebereich");
  EXPECT_TRUE(frame->click_through && frame->transparent && frame->always_on_top && frame->all_workspaces);
  EXPECT_FALSE(frame->focusable || frame->decorations || frame->resizable || frame->hidden);
  EXPECT_EQ(frame->position, (geometry::Point{96, 96}));
  EXPECT_EQ(frame->size, (geometry::Size{408, 308}));
  // Only the margin is window: the area itself is cut out of it.
  EXPECT_EQ(frame->cutout, (geometry::Rect{4, 4, 400, 300}));
  EXPECT_EQ(bar->title, "Bildschirmaufnahme");
  EXPECT_EQ(bar->size, (geometry::Size{230, 48}));
  EXPECT_FALSE(bar->click_through);
  EXPECT_EQ(f.shell.focused(), std::string(windows::kRecordingBar));
  EXPECT_EQ(f.refreshes, 1);
}

// ---- the state table ----

enum class Trigger { Area, Fullscreen, Cancel };
enum class From { None, Prepared, Starting, Running };

struct StateCase {
  From from;
  Trigger trigger;
  RecordingPhase to;
  int films;     // MP4 files afterwards
  int streams;   // streams the engine built in all
  bool windows;  // frame and bar still open
};

const char* name(From from) {
  switch (from) {
    case From::None: return "none";
    case From::Prepared: return "prepared";
    case From::Starting: return "starting";
    case From::Running: return "running";
  }
  return "?";
}

TEST(RecordingFlow, EachTriggerInEachState) {
  const StateCase cases[] = {
      // From none, "record-area" opens the overlay; the state changes only when an area is chosen.
      {From::None, Trigger::Area, RecordingPhase::None, 0, 0, false},
      {From::None, Trigger::Fullscreen, RecordingPhase::Prepared, 0, 0, true},
      {From::None, Trigger::Cancel, RecordingPhase::None, 0, 0, false},
      {From::Prepared, Trigger::Area, RecordingPhase::Running, 1, 1, true},
      {From::Prepared, Trigger::Fullscreen, RecordingPhase::Running, 1, 1, true},
      {From::Prepared, Trigger::Cancel, RecordingPhase::None, 0, 0, false},
      // While the engine starts, a second start makes no second stream, and a cancel calls the
      // start off: the stream that comes up is stopped and its file removed.
      {From::Starting, Trigger::Area, RecordingPhase::Running, 1, 1, true},
      {From::Starting, Trigger::Fullscreen, RecordingPhase::Running, 1, 1, true},
      {From::Starting, Trigger::Cancel, RecordingPhase::None, 0, 1, false},
      {From::Running, Trigger::Area, RecordingPhase::None, 1, 1, false},
      {From::Running, Trigger::Fullscreen, RecordingPhase::None, 1, 1, false},
      {From::Running, Trigger::Cancel, RecordingPhase::Running, 1, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(name(c.from)) + " × trigger " + std::to_string(int(c.trigger)));
    FakeScript script;
    script.start = FakeAnswer::ok(3s);  // the engine takes 3 s to start
    Fixture f(script);
    if (c.from != From::None) {
      ASSERT_TRUE(prepare_recording(f.app, kDisplayId, kDisplay, kArea));
    }
    if (c.from == From::Starting || c.from == From::Running) {
      toggle_recording(f.app, false);
      f.drive([&] { return f.starting(); });
      ASSERT_TRUE(f.starting());
      if (c.from == From::Running) f.settle_jobs();
    }
    if (c.trigger == Trigger::Cancel) {
      // On this thread: as a background job it could still be queued when the time moves on and
      // the engine's start answers.
      EXPECT_TRUE(cancel_recording(f.app));
    } else {
      toggle_recording(f.app, c.trigger == Trigger::Fullscreen);
    }
    f.settle_jobs();
    if (f.phase() != RecordingPhase::Running) f.drive([&] { return f.backend->virtual_clock().threads() == 0; });

    EXPECT_EQ(f.phase(), c.to);
    EXPECT_EQ(f.films().size(), std::size_t(c.films));
    EXPECT_EQ(f.backend->builds.load(), c.streams);
    EXPECT_EQ(f.windows_open(), c.windows);
    // (Without a capture source the overlay of the first row cannot open; that is not the flow's.)
    if (c.from != From::None || c.trigger != Trigger::Area) {
      for (const auto& posted : f.notifier->posted()) EXPECT_NE(posted.title, kFailedTitle) << posted.body;
    }
    if (f.phase() == RecordingPhase::Running) {
      ASSERT_TRUE(f.step([&] { return stop_recording(f.app); }));
    }
  }
}

// A full-screen recording shows its frame along the display's edge while it is prepared; the
// frame's part inside the area is gone before the first frame is grabbed.
TEST(RecordingFlow, TheFrameInsideTheAreaGoesWhenTheRecordingStarts) {
  Fixture f;
  ASSERT_TRUE(prepare_recording(f.app, kDisplayId, kDisplay, {0, 0, 1440, 900}));
  EXPECT_EQ(f.shell.window_options(windows::kRecordingFrame)->cutout, (geometry::Rect{4, 4, 1432, 892}));
  toggle_recording(f.app, true);
  f.drive([&] { return f.phase() == RecordingPhase::Running; });
  f.settle_jobs();
  ASSERT_EQ(f.phase(), RecordingPhase::Running);
  EXPECT_EQ(f.shell.window_options(windows::kRecordingFrame)->cutout, (geometry::Rect{0, 0, 1440, 900}));
  ASSERT_TRUE(f.step([&] { return stop_recording(f.app); }));
}

// An open selection overlay drops the recording keys, but not the one that stops a recording.
TEST(RecordingFlow, TheStopKeyStopsARecordingWhileAnOverlayIsOpen) {
  Fixture f;
  ASSERT_TRUE(prepare_recording(f.app, kDisplayId, kDisplay, kArea));
  f.session().overlay.set(Overlay{{}, {}, std::chrono::steady_clock::now(), OverlayMode::Area, 1});
  run(f.app, Action::RecordArea);
  f.settle_jobs();
  EXPECT_EQ(f.phase(), RecordingPhase::Prepared);
  f.session().overlay.set(std::nullopt);
  run(f.app, Action::RecordArea);
  f.drive([&] { return f.phase() == RecordingPhase::Running; });
  f.settle_jobs();
  ASSERT_EQ(f.phase(), RecordingPhase::Running);

  f.session().overlay.set(Overlay{{}, {}, std::chrono::steady_clock::now(), OverlayMode::Area, 1});
  run(f.app, Action::RecordFullscreen);
  f.settle_jobs();
  f.drive([&] { return f.backend->virtual_clock().threads() == 0; });
  EXPECT_EQ(f.phase(), RecordingPhase::None);
  EXPECT_EQ(f.films().size(), 1u);
}

// ---- starting fails ----

TEST(RecordingFlow, AFailedStartLeavesNoFileNoStateAndNoWindowsAndSaysWhy) {
  struct Case {
    const char* name;
    FakeScript script;
    std::string text;
  };
  FakeScript unsupported;
  unsupported.unsupported = "Bildschirmaufnahmen brauchen FFmpeg mit dem H.264-Kodierer libx264";
  FakeScript refused;
  refused.start = FakeAnswer::failing(capture::CaptureError::system("Zugriff verweigert"), 1s);
  FakeScript late;  // the file and the stream come up at 11 s, after the caller gave up at 10 s
  late.build_takes = 11s;
  const Case cases[] = {
      {"engine unsupported", unsupported, "Bildschirmaufnahmen brauchen FFmpeg mit dem H.264-Kodierer libx264"},
      {"stream refuses to start (file already opened)", refused, "Bildschirmaufnahme: Zugriff verweigert"},
      {"stream starts after the caller gave up", late, "Die Bildschirmaufnahme hat nicht rechtzeitig geantwortet"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(c.script);
    ASSERT_TRUE(prepare_recording(f.app, kDisplayId, kDisplay, kArea));
    toggle_recording(f.app, false);
    f.settle_jobs();
    // Whatever the engine still does after the caller gave up, it ends without a file.
    f.drive([&] { return f.backend->virtual_clock().threads() == 0; });

    EXPECT_EQ(f.phase(), RecordingPhase::None);
    EXPECT_TRUE(f.films().empty());
    EXPECT_FALSE(f.windows_open());
    EXPECT_EQ(f.notifier->posted(), (std::vector<notify::Posted>{{std::string(kFailedTitle), c.text}}));
    EXPECT_EQ(f.started_events(), 0);
  }
}

// ---- running: the title, the stop ----

TEST(RecordingFlow, TheTitleCountsFromZeroEveryHalfSecondAndIsClearedOnceAtTheEnd) {
  Fixture f;
  ASSERT_TRUE(prepare_recording(f.app, kDisplayId, kDisplay, kArea));
  ASSERT_TRUE(f.step([&] { return begin_recording(f.app); }));
  EXPECT_EQ(f.started_events(), 1);
  f.run_until(2.2);
  ASSERT_TRUE(f.step([&] { return stop_recording(f.app); }));
  f.drive([&] { return f.backend->virtual_clock().threads() == 0; });

  std::lock_guard lock(f.mutex);
  ASSERT_EQ(f.titles.size(), 6u);
  const double expected[] = {0, 0.5, 1.0, 1.5, 2.0};
  for (int i = 0; i < 5; ++i) {
    EXPECT_NEAR(f.titles[i].at, expected[i], 1e-3);
    ASSERT_TRUE(f.titles[i].elapsed);
    EXPECT_NEAR(*f.titles[i].elapsed, expected[i], 1e-3);
  }
  EXPECT_FALSE(f.titles[5].elapsed);
}

TEST(RecordingFlow, AnEarlierRecordingsTimerNeverWritesTheNextOnesTitle) {
  Fixture f;
  ASSERT_TRUE(prepare_recording(f.app, kDisplayId, kDisplay, kArea));
  ASSERT_TRUE(f.step([&] { return begin_recording(f.app); }));
  f.run_until(1.2);
  // Stopped and the next one started before the first timer's next turn at 1.5 s.
  ASSERT_TRUE(f.step([&] { return stop_recording(f.app); }));
  ASSERT_TRUE(prepare_recording(f.app, kDisplayId, kDisplay, kArea));
  ASSERT_TRUE(f.step([&] { return begin_recording(f.app); }));
  f.run_until(3.0);
  ASSERT_TRUE(f.step([&] { return stop_recording(f.app); }));
  f.drive([&] { return f.backend->virtual_clock().threads() == 0; });

  std::lock_guard lock(f.mutex);
  // The second recording began where its title read zero: the clock may have moved on to the
  // first timer's turn before the start's answer was taken.
  const auto zero =
      std::find_if(f.titles.rbegin(), f.titles.rend(), [](const Title& t) { return t.elapsed && *t.elapsed == 0; });
  ASSERT_NE(zero, f.titles.rend());
  const double second_start = zero->at;
  EXPECT_GT(second_start, 1.0);
  // After the second start, every title is the second recording's time, and one clear ends it.
  std::vector<Title> after;
  for (const auto& t : f.titles) {
    if (t.at >= second_start) after.push_back(t);
  }
  ASSERT_GE(after.size(), 4u);
  for (std::size_t i = 0; i + 1 < after.size(); ++i) {
    ASSERT_TRUE(after[i].elapsed) << "cleared at " << after[i].at;
    EXPECT_NEAR(*after[i].elapsed, after[i].at - second_start, 1e-3);
  }
  EXPECT_FALSE(after.back().elapsed);
  EXPECT_EQ(std::count_if(f.titles.begin(), f.titles.end(), [](const Title& t) { return !t.elapsed; }), 1);
}

bool has_capture_mark(const std::filesystem::path& path) {
  std::uint8_t value[64];
  const ssize_t n = getxattr(path.c_str(), files::kScreenCaptureAttribute, value, sizeof value);
  return n == ssize_t(files::kScreenCaptureValue.size()) &&
         std::equal(value, value + n, files::kScreenCaptureValue.begin());
}

bool folder_keeps_attributes(const std::filesystem::path& folder) {
  const auto probe = folder / "probe";
  FILE* file = std::fopen(probe.c_str(), "wb");
  if (file) std::fclose(file);
  const bool kept = setxattr(probe.c_str(), "user.probe", "1", 1, 0) == 0;
  std::filesystem::remove(probe);
  return kept;
}

TEST(RecordingFlow, StopMarksAnnouncesTheBareNameAndRevealsEvenWhenTheMenuCannotFollow) {
  for (const bool menu_fails : {false, true}) {
    SCOPED_TRACE(menu_fails ? "menu refresh fails" : "menu refresh works");
    Fixture f;
    ASSERT_TRUE(prepare_recording(f.app, kDisplayId, kDisplay, kArea));
    ASSERT_TRUE(f.step([&] { return begin_recording(f.app); }));
    f.run_until(3);
    if (menu_fails) f.refresh_error = "Statussymbol weg";
    ASSERT_TRUE(f.step([&] { return stop_recording(f.app); }));

    const auto films = f.films();
    ASSERT_EQ(films.size(), 1u);
    EXPECT_EQ(f.phase(), RecordingPhase::None);
    EXPECT_FALSE(f.windows_open());
    EXPECT_TRUE(f.backend->log().stop_requested);
    EXPECT_EQ(f.notifier->posted(),
              (std::vector<notify::Posted>{{std::string(kRecordingSavedTitle), films[0].filename().string()}}));
    EXPECT_EQ(f.revealed, films);
    if (folder_keeps_attributes(f.folder.path())) {
      EXPECT_TRUE(has_capture_mark(films[0]));
    }
    // A second stop finds nothing to do.
    EXPECT_TRUE(f.step([&] { return stop_recording(f.app); }));
    EXPECT_EQ(f.notifier->posted().size(), 1u);
  }
}

TEST(RecordingFlow, AFailureWhileRecordingEndsItThenAndSaysWhatIsKept) {
  // The film cannot grow at 3 s (a full disk): the recording ends then, not at a stop, and the
  // failure says whether the engine kept a film of what came before.
  const std::string full = "Schreiben der Aufnahme fehlgeschlagen: No space left on device";
  for (const bool kept : {false, true}) {
    SCOPED_TRACE(kept ? "whole fragments kept" : "nothing kept");
    FakeScript script;
    script.before_stop = {{3s, RecordingEvent::failed(full)}};
    Fixture f(script);
    ASSERT_TRUE(prepare_recording(f.app, kDisplayId, kDisplay, kArea));
    ASSERT_TRUE(f.step([&] { return begin_recording(f.app); }));
    ASSERT_EQ(f.films().size(), 1U);
    const std::filesystem::path film = f.films().front();
    if (kept) dornak::testing::write_file(film, "die ganzen Fragmente");
    f.drive([&] { return f.phase() == RecordingPhase::None; });
    EXPECT_NEAR(f.seconds(), 3, 1e-3) << "at the failure, with no stop asked for";
    f.settle_jobs();

    EXPECT_FALSE(f.windows_open());
    const std::string text = "Bildschirmaufnahme: " + full +
                             (kept ? ". Gesichert ist, was bis dahin aufgenommen war: " + film.filename().string()
                                   : std::string(". Es wurde nichts gesichert."));
    EXPECT_EQ(f.notifier->posted(), (std::vector<notify::Posted>{{std::string(kFailedTitle), text}}));
    EXPECT_EQ(std::filesystem::exists(film), kept);
    EXPECT_TRUE(f.revealed.empty());
  }
}

TEST(RecordingFlow, AStopTheEngineNeverConfirmsFailsWithoutAnnouncingOrRevealing) {
  FakeScript script;
  script.stop = FakeAnswer::never();
  Fixture f(script);
  ASSERT_TRUE(prepare_recording(f.app, kDisplayId, kDisplay, kArea));
  ASSERT_TRUE(f.step([&] { return begin_recording(f.app); }));
  const double asked = f.seconds();
  auto stopped = f.step([&] { return stop_recording(f.app); });
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), "Die Bildschirmaufnahme hat nicht rechtzeitig geantwortet");
  EXPECT_NEAR(f.seconds() - asked, 10, 1e-3);
  EXPECT_EQ(f.phase(), RecordingPhase::None);
  EXPECT_FALSE(f.windows_open());
  EXPECT_TRUE(f.notifier->posted().empty());
  EXPECT_TRUE(f.revealed.empty());
}

// ---- the exit ----

TEST(RecordingFlow, TheExitFinishesARunningFilmAndCallsOffAStart) {
  {
    SCOPED_TRACE("running");
    Fixture f;
    ASSERT_TRUE(prepare_recording(f.app, kDisplayId, kDisplay, kArea));
    ASSERT_TRUE(f.step([&] { return begin_recording(f.app); }));
    f.run_until(4);
    ASSERT_TRUE(f.step([&]() -> Result<void> {
      finish_recording_for_exit(f.app);
      return {};
    }));
    EXPECT_TRUE(f.backend->log().stop_requested);
    EXPECT_TRUE(f.backend->log().released);  // the engine finished the file before the exit went on
    EXPECT_EQ(f.phase(), RecordingPhase::None);
    EXPECT_EQ(f.films().size(), 1u);
    // The timer had ended, its title cleared, before the exit went on.
    std::lock_guard lock(f.mutex);
    ASSERT_FALSE(f.titles.empty());
    EXPECT_FALSE(f.titles.back().elapsed);
  }
  {
    SCOPED_TRACE("starting");
    FakeScript script;
    script.start = FakeAnswer::ok(6s);
    Fixture f(script);
    ASSERT_TRUE(prepare_recording(f.app, kDisplayId, kDisplay, kArea));
    toggle_recording(f.app, false);
    f.drive([&] { return f.starting(); });
    ASSERT_TRUE(f.step([&]() -> Result<void> {
      finish_recording_for_exit(f.app);
      return {};
    }));
    EXPECT_EQ(f.phase(), RecordingPhase::None);
    EXPECT_TRUE(f.films().empty());
    EXPECT_FALSE(f.windows_open());
    EXPECT_EQ(f.started_events(), 0);
  }
}

}  // namespace
}  // namespace dornak::actions
