// The recording thread's channels and time limits, on the scripted backend and a virtual clock;
// the frame pipeline's pace on a system whose grabs and encodes take the times given.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <thread>

#include "capture/platform/fake_source.h"
#include "capture/platform/recording_x11.h"
#include "capture/recording.h"
#include "capture/recording_fake.h"
#include "capture/recording_frames.h"
#include "capture/recording_pace.h"

namespace dornak::capture {
namespace {

using namespace std::chrono_literals;
using Kind = CaptureError::Kind;
using Duration = Clock::Duration;

// Moves virtual time on, whenever every thread is blocked, to the next moment at which something
// happens, until `done()` holds; `callers` says how many threads of the test are inside the engine.
void drive(VirtualRecordingClock& clock, const std::function<bool()>& done, const std::function<int()>& callers,
           std::optional<Clock::Instant> until = std::nullopt) {
  while (!done()) {
    if (!clock.settled(callers())) {
      std::this_thread::sleep_for(std::chrono::microseconds(50));
      continue;
    }
    auto next = clock.next_event();
    if (until && (!next || *next > *until)) next = until;
    if (!next) {
      // The test's call may have returned between the look at `done` and the count of callers,
      // which leaves no thread at all.
      if (done()) return;
      ADD_FAILURE() << "every thread waits, and nothing will ever happen";
      return;
    }
    clock.advance_to(*next);
    if (until && clock.now() >= *until) return;
  }
}

// Runs `call` on a thread of its own until it returns; gives its value and the virtual time it took.
template <class F>
auto timed(VirtualRecordingClock& clock, F call) {
  auto future = std::async(std::launch::async, std::move(call));
  const auto from = clock.now();
  auto ready = [&] { return future.wait_for(0s) == std::future_status::ready; };
  drive(clock, ready, [&] { return ready() ? 0 : 1; });
  const Duration took = clock.now() - from;
  return std::make_pair(future.get(), took);
}

void expect_about(Duration actual, Duration expected, const std::string& what) {
  EXPECT_NEAR(std::chrono::duration<double>(actual).count(), std::chrono::duration<double>(expected).count(), 0.01)
      << what;
}

struct Outcome {
  std::optional<Kind> error;  // none: success
  std::string text = {};      // the error's display text, when it matters
  Duration at = {};           // virtual time from the call
};

struct Case {
  std::string name;
  FakeScript script;
  Outcome start;
  std::optional<Outcome> stop = std::nullopt;             // a stop 5 s after a successful start
  std::optional<Duration> stream_stopped = std::nullopt;  // when the stream's stop came, from the start call
};

ScriptedEvent at(Duration after, RecordingEvent event) { return {after, std::move(event)}; }

std::vector<Case> cases() {
  const auto system = [](std::string m) { return CaptureError::system(std::move(m)); };
  std::vector<Case> table;
  table.push_back({"answers at once, finishes after the stop", {}, {}, Outcome{{}, {}, 0s}});
  {
    FakeScript s;
    s.start = FakeAnswer::ok(2s);
    s.stop = FakeAnswer::ok(3s);
    s.after_stop = {at(1s, RecordingEvent::finished())};
    table.push_back({"late answers within their limits", s, {{}, {}, 2s}, Outcome{{}, {}, 4s}});
  }
  {
    FakeScript s;
    s.unsupported = "Bildschirmaufnahmen brauchen einen H.264-Kodierer (libx264)";
    table.push_back(
        {"unsupported", s, {Kind::Unsupported, "Bildschirmaufnahmen brauchen einen H.264-Kodierer (libx264)", 0s}});
  }
  {
    FakeScript s;
    s.build_error = CaptureError::no_display();
    table.push_back({"no such display", s, {Kind::NoDisplay, "Kein Bildschirm gefunden", 0s}});
  }
  {
    FakeScript s;
    s.start = FakeAnswer::failing(system("Zugriff verweigert"), 2s);
    table.push_back({"start fails", s, {Kind::System, "Bildschirmaufnahme: Zugriff verweigert", 2s}});
  }
  {
    FakeScript s;
    s.start = FakeAnswer::never();
    table.push_back(
        {"start never answers", s, {Kind::Timeout, "Die Bildschirmaufnahme hat nicht rechtzeitig geantwortet", 10s}});
  }
  {
    FakeScript s;
    s.start = FakeAnswer::dropped();
    table.push_back({"start answer dropped unsent", s, {Kind::Timeout, {}, 0s}});
  }
  {
    FakeScript s;
    s.start = FakeAnswer::ok(12s);
    table.push_back({"start answers after both limits", s, {Kind::Timeout, {}, 10s}});
  }
  {
    // The stream runs at 11 s, after the caller gave up at 10 s: it is stopped again at once.
    FakeScript s;
    s.build_takes = 3s;
    s.start = FakeAnswer::ok(8s);
    table.push_back({"stream starts after the caller gave up", s, {Kind::Timeout, {}, 10s}, std::nullopt, 11s});
  }
  {
    FakeScript s;
    s.stop = FakeAnswer::never();
    table.push_back({"stop never answers", s, {}, Outcome{Kind::Timeout, {}, 10s}, 5s});
  }
  {
    FakeScript s;
    s.stop = FakeAnswer::failing(system("Strom weg"), 1s);
    table.push_back({"stop fails", s, {}, Outcome{Kind::System, "Bildschirmaufnahme: Strom weg", 1s}});
  }
  {
    FakeScript s;
    s.after_stop = {};
    table.push_back({"no event after the stop", s, {}, Outcome{Kind::Timeout, {}, 10s}});
  }
  {
    // Each event wait has a fresh 10 s; repeated Started changes nothing.
    FakeScript s;
    s.before_stop = {at(0s, RecordingEvent::started())};
    s.after_stop = {at(8s, RecordingEvent::started()), at(16s, RecordingEvent::started()),
                    at(24s, RecordingEvent::finished())};
    table.push_back({"Started before and after the stop", s, {}, Outcome{{}, {}, 24s}});
  }
  {
    FakeScript s;
    s.after_stop = {at(1s, RecordingEvent::failed("Kein Platz auf dem Gerät"))};
    table.push_back({"output fails after the stop",
                     s,
                     {},
                     Outcome{Kind::System, "Bildschirmaufnahme: Kein Platz auf dem Gerät", 1s}});
  }
  {
    // Nobody reads the events while the recording runs; the first decisive one wins at the end.
    FakeScript s;
    s.before_stop = {at(1s, RecordingEvent::started()), at(2s, RecordingEvent::failed("Kodierer abgestürzt"))};
    s.after_stop = {at(0s, RecordingEvent::finished())};
    table.push_back(
        {"failure while running decides", s, {}, Outcome{Kind::System, "Bildschirmaufnahme: Kodierer abgestürzt", 0s}});
  }
  {
    // The thread would succeed at 36 s, but the caller waits only 30 s for it.
    FakeScript s;
    s.stop = FakeAnswer::ok(9s);
    s.after_stop = {at(9s, RecordingEvent::started()), at(18s, RecordingEvent::started()),
                    at(27s, RecordingEvent::finished())};
    table.push_back({"finished after 30 s", s, {}, Outcome{Kind::Timeout, {}, 30s}});
  }
  return table;
}

void expect_outcome(const Result<void, CaptureError>& result, Duration at, const Outcome& expected,
                    const std::string& what) {
  if (expected.error) {
    ASSERT_FALSE(result) << what;
    EXPECT_EQ(result.error().kind(), *expected.error) << what;
    if (!expected.text.empty()) {
      EXPECT_EQ(result.error().text(), expected.text) << what;
    }
  } else {
    EXPECT_TRUE(result) << what << ": " << (result ? "" : result.error().text());
  }
  expect_about(at, expected.at, what + " (time)");
}

TEST(Recording, ChannelsAndTimeLimits) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    auto backend = std::make_shared<FakeRecordingBackend>(c.script);
    VirtualRecordingClock& clock = backend->virtual_clock();

    auto [started, started_after] = timed(clock, [&] {
      return start_recording_with(backend, 1, Rect{0, 0, 100, 100}, "/tmp/film.mp4");
    });
    Result<void, CaptureError> start_result;
    if (!started) start_result = tl::unexpected(started.error());
    expect_outcome(start_result, started_after, c.start, c.name + ": start");

    if (started) {
      ASSERT_TRUE(c.stop.has_value());
      drive(
          clock, [] { return false; }, [] { return 0; }, clock.now() + 5s);
      auto [stopped, stopped_after] = timed(clock, [&recording = *started] { return std::move(recording).stop(); });
      expect_outcome(stopped, stopped_after, *c.stop, c.name + ": stop");
    }

    // Every recording thread ends, whatever happened.
    drive(
        clock, [&] { return clock.threads() == 0; }, [] { return 0; });
    if (c.stream_stopped) {
      ASSERT_TRUE(backend->log().stop_requested.has_value());
      expect_about(*backend->log().stop_requested, *c.stream_stopped, c.name + ": stream stopped");
    }
    EXPECT_TRUE(backend->log().released.has_value() || c.script.build_error || c.script.unsupported)
        << "the stream is released";
  }
}

TEST(Recording, DroppedWithoutStopStillFinishes) {
  FakeScript script;
  script.after_stop = {at(2s, RecordingEvent::finished())};
  auto backend = std::make_shared<FakeRecordingBackend>(script);
  VirtualRecordingClock& clock = backend->virtual_clock();
  {
    auto [recording, took] = timed(clock, [&] {
      return start_recording_with(backend, 1, Rect{0, 0, 100, 100}, "/tmp/film.mp4");
    });
    ASSERT_TRUE(recording);
    drive(
        clock, [] { return false; }, [] { return 0; }, clock.now() + 3s);
  }  // dropped here
  drive(
      clock, [&] { return clock.threads() == 0; }, [] { return 0; });
  const FakeLog log = backend->log();
  ASSERT_TRUE(log.stop_requested.has_value());
  expect_about(*log.stop_requested, 3s, "stop asked for when the handle went");
  ASSERT_TRUE(log.released.has_value());
  expect_about(*log.released, 5s, "released once the file was finished");
}

TEST(Recording, WithoutAnX11DisplayIsUnsupported) {
  const char* had = std::getenv("DISPLAY");
  const std::string saved = had != nullptr ? had : "";
  setenv("DISPLAY", "", 1);
  auto recording = start_recording(1, Rect{0, 0, 100, 100}, "/tmp/film.mp4");
  if (had != nullptr) setenv("DISPLAY", saved.c_str(), 1);
  ASSERT_FALSE(recording);
  EXPECT_EQ(recording.error().kind(), Kind::Unsupported);
  EXPECT_EQ(recording.error().text(), platform::kNoX11Text);
}

TEST(Recording, PixelSizeIsEvenAndAtLeastTwo) {
  struct Row {
    double points, scale;
    std::uint64_t pixels;
  };
  for (const Row& row :
       {Row{301, 1, 302}, Row{201, 1, 202}, Row{300.4, 1, 300}, Row{200.2, 1, 200}, Row{0.5, 1, 2}, Row{301, 2, 602},
        Row{201, 2, 402}, Row{0, 1, 2}, Row{-50, 1, 2}, Row{1e30, 1, std::numeric_limits<std::uint64_t>::max() - 1}}) {
    EXPECT_EQ(recording_pixels(row.points, row.scale), row.pixels) << row.points << " points at scale " << row.scale;
  }
}

// Ticks the pace for `seconds` against a machine that can take `capacity` frames a second and
// encodes each frame it keeps at once.
int paced(int rate, double capacity, int seconds) {
  RecordingPace pace(rate);
  double credit = 0;
  std::int64_t encoded = 0;
  for (int t = 0; t < seconds * rate; ++t) {
    credit += capacity / pace.frames_per_second();
    const bool kept = credit >= 1;
    if (kept) credit -= 1;
    encoded += kept;
    pace.tick(kept, encoded);
  }
  return pace.frames_per_second();
}

TEST(RecordingPace, LowersTheRateToWhatTheMachineKeptWhenFramesAreLost) {
  struct PaceCase {
    const char* what;
    int rate;
    double capacity;
    int expected;
  };
  const PaceCase cases[] = {
      {"every frame kept", 15, 15, 15},
      {"one frame in twenty lost is within the margin", 30, 28.5, 30},
      {"5.5 a second carried of 15", 15, 5.5, 5},
      {"18 of 30: the next even rate below is 15", 30, 18, 15},
      {"nothing kept: one frame a second", 15, 0, 1},
  };
  for (const PaceCase& c : cases) EXPECT_EQ(paced(c.rate, c.capacity, 20), c.expected) << c.what;
}

TEST(RecordingPace, TheFirstSecondIsLeftOutAndTheRateNeverRisesAgain) {
  RecordingPace pace(15);
  std::int64_t encoded = 0;
  auto tick = [&](bool kept) { return pace.tick(kept, encoded += kept); };
  // Setting the encoder up loses the whole first second.
  for (int i = 0; i < 15; ++i) EXPECT_FALSE(tick(false));
  for (int i = 0; i < 60; ++i) EXPECT_FALSE(tick(true));
  EXPECT_EQ(pace.frames_per_second(), 15);
  EXPECT_EQ(pace.interval(), std::chrono::nanoseconds(1'000'000'000 / 15));

  // Two seconds with half the frames lost lower it once; a quick machine afterwards does not
  // raise it again.
  bool lowered = false;
  for (int i = 0; i < 30; ++i) lowered = tick(i % 2 == 0) || lowered;
  EXPECT_TRUE(lowered);
  EXPECT_EQ(pace.frames_per_second(), 6);  // 7.5 a second carried
  for (int i = 0; i < 120; ++i) tick(true);
  EXPECT_EQ(pace.frames_per_second(), 6);
}

// The system's part of a recording on the virtual clock: one 5K display, and grabs, conversions
// and encodes that take the times given; the last time of each list repeats. The pictures are
// never looked at.
struct Costs {
  std::vector<Duration> grab, convert, encode;
};

class TimedSystem final : public platform::RecordingSystem {
 public:
  static constexpr int kWidth = 5120, kHeight = 2880;
  explicit TimedSystem(Costs costs) : costs_(std::move(costs)) {}

  const Clock& clock() const override { return clock_; }
  VirtualRecordingClock& virtual_clock() { return clock_; }
  std::optional<std::string> unsupported(bool) override { return std::nullopt; }
  CaptureResult<std::unique_ptr<platform::Source>> source() override {
    auto source = std::make_unique<platform::FakeSource>();
    source->set_content({{platform::FakeSource::display(1, {0, 0, kWidth, kHeight}, 1)}, {}, {}});
    return std::unique_ptr<platform::Source>(std::move(source));
  }
  CaptureResult<std::unique_ptr<platform::FrameGrabber>> grabber() override {
    return std::unique_ptr<platform::FrameGrabber>(std::make_unique<Grabber>(*this));
  }
  platform::EncoderSettings settings_for(int, int) override {
    platform::EncoderSettings settings;
    settings.frames_per_second = 15;
    return settings;
  }
  Result<std::unique_ptr<platform::FilmEncoder>> film(const std::filesystem::path&, int width, int height,
                                                      const platform::EncoderSettings&) override {
    film_size = {width, height};
    return std::unique_ptr<platform::FilmEncoder>(std::make_unique<Film>(*this));
  }

 private:
  void spend(const std::vector<Duration>& costs, std::size_t& done) {
    const Duration cost = costs[std::min(done++, costs.size() - 1)];
    std::mutex mutex;
    std::condition_variable never;
    std::unique_lock lock(mutex);
    clock_.wait_until(never, lock, clock_.now() + cost, [] { return false; });
  }

  struct Grabber final : platform::FrameGrabber {
    explicit Grabber(TimedSystem& s) : system(s) {}
    CaptureResult<platform::FrameView> grab(const imaging::PixelRect& rect) override {
      system.grabbed = rect;
      system.spend(system.costs_.grab, grabs);
      return platform::FrameView{nullptr, rect.width, rect.height, std::size_t{rect.width} * 4};
    }
    TimedSystem& system;
    std::size_t grabs = 0;
  };

  struct Film final : platform::FilmEncoder {
    explicit Film(TimedSystem& s) : system(s) {}
    std::size_t picture_bytes() const override { return std::size_t{kWidth} * kHeight * 3 / 2; }
    Result<void> convert(const platform::FrameView&, std::uint8_t*) override {
      system.spend(system.costs_.convert, conversions);
      return {};
    }
    Result<void> write(const std::uint8_t*, std::chrono::microseconds at) override {
      system.written_at.push_back(at);
      system.spend(system.costs_.encode, encodes);
      return {};
    }
    Result<void> finish() override { return {}; }
    platform::FilmTimes times() const override { return {}; }
    TimedSystem& system;
    std::size_t conversions = 0, encodes = 0;
  };

  Costs costs_;
  VirtualRecordingClock clock_;

 public:
  std::vector<std::chrono::microseconds> written_at;  // the film time of each frame written
  imaging::PixelRect grabbed;                         // the last grab's pixels
  std::pair<int, int> film_size;
};

// The film is the area and nothing beside it: an odd-sized area is grabbed as it is, and the
// encoder scales it to the film's even size; the part of an area past the display's edge is cut
// off, never made up by grabbing beyond the area.
TEST(RecordingFrames, TheAreasOwnPixelsAreFilmedAtTheEvenSize) {
  struct Row {
    Rect area;
    imaging::PixelRect grabbed;
    std::pair<int, int> film;
  } rows[] = {
      {{400, 300, 641, 361}, {400, 300, 641, 361}, {642, 362}},
      {{TimedSystem::kWidth - 641, TimedSystem::kHeight - 361, 641, 361},
       {TimedSystem::kWidth - 641, TimedSystem::kHeight - 361, 641, 361},
       {642, 362}},
      {{-10, 0, 101, 100}, {0, 0, 91, 100}, {92, 100}},
      {{0, 0, TimedSystem::kWidth, TimedSystem::kHeight},
       {0, 0, TimedSystem::kWidth, TimedSystem::kHeight},
       {TimedSystem::kWidth, TimedSystem::kHeight}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.area.x);
    auto system = std::make_shared<TimedSystem>(Costs{{1ms}, {1ms}, {1ms}});
    VirtualRecordingClock& clock = system->virtual_clock();
    auto backend = frame_recording_backend(system);
    auto [recording, started] =
        timed(clock, [&] { return start_recording_with(backend, 1, row.area, "/tmp/film.mp4"); });
    ASSERT_TRUE(recording) << recording.error().text();
    EXPECT_EQ(system->grabbed, row.grabbed);
    EXPECT_EQ(system->film_size, row.film);
    auto [stopped, took] = timed(clock, [&recording = *recording] { return std::move(recording).stop(); });
    EXPECT_TRUE(stopped);
    drive(
        clock, [&] { return clock.threads() == 0; }, [] { return 0; });
  }
}

TEST(RecordingFrames, FifteenFramesASecondOf5KKeepEveryFrameOrFallToARateThatDoes) {
  struct Row {
    const char* what;
    Costs costs;
    int rate;       // in the end
    bool all_kept;  // every tick of the film has its frame
  };
  // One grab in the middle that the load on the machine holds up for 70 ms.
  std::vector<Duration> held_up(30, 9ms);
  held_up.push_back(70ms);
  held_up.push_back(9ms);
  const Row rows[] = {
      // As measured on 8 cores: the first grab into a fresh shared-memory segment, the first
      // conversion and libx264's first pictures are slow; afterwards each frame takes a third of
      // the 67 ms a frame has.
      {"a slow start", {{360ms, 9ms}, {100ms, 15ms}, {130ms, 270ms, 30ms}}, 15, true},
      // The next tick is taken late rather than lost.
      {"a grab held up past the next tick", {held_up, {15ms}, {30ms}}, 15, true},
      // An encoder that needs 110 ms a frame holds 9 frames a second: the rate falls to 8.
      {"an encoder too slow for the rate", {{9ms}, {15ms}, {110ms}}, 8, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    auto system = std::make_shared<TimedSystem>(row.costs);
    VirtualRecordingClock& clock = system->virtual_clock();
    auto stats = std::make_shared<RecordingStats>();
    auto backend = frame_recording_backend(system, {true, std::nullopt, stats});
    auto [recording, took] = timed(clock, [&] {
      return start_recording_with(backend, 1, Rect{0, 0, TimedSystem::kWidth, TimedSystem::kHeight}, "/tmp/film.mp4");
    });
    ASSERT_TRUE(recording) << recording.error().text();
    drive(
        clock, [] { return false; }, [] { return 0; }, clock.now() + 5s);
    const std::int64_t lost_in_5s = stats->frames_dropped + stats->ticks_missed;
    drive(
        clock, [] { return false; }, [] { return 0; }, clock.now() + 5s);
    auto [stopped, stop_took] = timed(clock, [&recording = *recording] { return std::move(recording).stop(); });
    EXPECT_TRUE(stopped);
    drive(
        clock, [&] { return clock.threads() == 0; }, [] { return 0; });

    EXPECT_EQ(stats->frames_per_second, row.rate);
    EXPECT_EQ(stats->frames_written, stats->frames_grabbed) << "every grabbed frame is in the film";
    EXPECT_EQ(stats->frames_dropped + stats->ticks_missed, lost_in_5s) << "nothing lost in the last 5 s";
    // A frame taken late still stands at its tick in the film: frames never come closer than a
    // tick (the rate only falls), or a player sees two in one tick.
    for (std::size_t i = 1; i < system->written_at.size(); ++i)
      ASSERT_GE(system->written_at[i] - system->written_at[i - 1], 66666us) << "frame " << i;
    if (row.all_kept) {
      EXPECT_EQ(stats->frames_dropped, 0);
      EXPECT_EQ(stats->ticks_missed, 0);
      EXPECT_EQ(stats->frames_written, 151);  // ticks 0 to 150 of 10 s and the time to start
    }
  }
}

}  // namespace
}  // namespace dornak::capture
