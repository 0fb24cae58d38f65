// The selection overlay against fakes: a shell of records, a scripted capture source, the real
// shot store, a virtual clock, and recorders for what each mode hands on. The test thread is the
// main thread, so the overlay's main-thread requests run at once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "actions/dispatch.h"
#include "actions/overlay.h"
#include "capture/platform/fake_source.h"
#include "notify/notify.h"
#include "shell/fake_shell.h"
#include "shots/shots.h"

namespace dornak::actions {
namespace {

using namespace std::chrono_literals;
using capture::Rect;
using capture::platform::FakeSource;
using std::chrono::steady_clock;

// The two displays differ in size, origin and scale (1 and 2), so a mix-up of displays, or of
// points and pixels, changes the numbers a test sees. The right display starts at x 800 in global
// points.
constexpr std::uint32_t kLeft = 101;
constexpr std::uint32_t kRight = 202;
const Rect kLeftFrame{0, 0, 800, 600};
const Rect kRightFrame{800, 0, 640, 360};

// Owner number and frame window both derive from the id: window 7 gets owner 47. The frame is in
// global points, so tests must subtract the display's origin to get what a page is told.
capture::platform::Window app_window(std::uint32_t id, Rect frame, std::string title) {
  capture::platform::Window w;
  w.id = id;
  w.frame = frame;
  w.on_screen = true;
  w.owner = capture::platform::Owner{40 + std::int64_t(id), "Texte", false};
  w.title = std::move(title);
  w.frame_window = id;
  return w;
}

// What one call of the deliver operation received, reduced to values that outlive the image. The
// first pixel tells where a crop began, which its size alone cannot.
struct Delivered {
  std::uint32_t width = 0, height = 0;
  std::uint32_t first_pixel = 0;
  CaptureSource source = CaptureSource::Imported;
  Rect anchor;
  double scale = 0;
};

// Reads the four bytes of a pixel as one number. The memcpy avoids an unaligned or wrongly typed
// read, and nothing checks the range, so the image must hold (x, y); the deliver recorder asks for
// (0, 0) and thus needs at least one pixel.
std::uint32_t pixel_at(const imaging::Image& image, std::uint32_t x, std::uint32_t y) {
  std::uint32_t p;
  std::memcpy(&p, image.row(y) + std::size_t(x) * 4, 4);
  return p;
}

struct Fixture {
  // Wires the shell to real state and replaces the outward operations with recorders. The members
  // are declared below but are already built when this body runs. The lambdas keep `this`, so a
  // fixture must stay where it was made, neither copied nor moved.
  explicit Fixture(bool keep_windows = true) {
    auto svc = std::make_shared<Services>();
    svc->source = source;
    svc->notifier = notifier;
    svc->prepare_recognition = [this] { ++recognition_prepared; };
    manage_state(app, svc);
    shell.state().manage(shots);
    // Starts from the default operations, so whatever is not replaced below runs as it does in the
    // program.
    auto h = std::make_shared<Operations>(default_operations());
    h->clock = &clock;
    // The watchdog body is kept instead of being run on a thread. A test calls it when it wants,
    // which makes the timeout repeatable.
    h->spawn = [this](std::function<void()> body) { watchdogs.push_back(std::move(body)); };
    // Jobs are queued too, so a test can look at the state between the end of the overlay and the
    // work that follows it. Nothing is delivered until run_jobs.
    h->background = [this](const shell::App&, Job job) { jobs.push_back(std::move(job)); };
    h->deliver = [this](const shell::App&, const imaging::Image& image, CaptureSource from, const Rect& anchor,
                        double scale) -> Result<void> {
      delivered.push_back({image.width(), image.height(), pixel_at(image, 0, 0), from, anchor, scale});
      return {};
    };
    // Answers with whatever the test put in `recognition`, without looking at the image. Set it
    // before the jobs run.
    h->recognize = [this](const shell::App&, const imaging::Image&) -> Result<Recognized, ocr::OcrError> {
      return recognition;
    };
    h->prepare_recording = [this](const shell::App&, std::uint32_t id, const Rect& frame,
                                  const Rect& rect) -> Result<void> {
      recordings.push_back({id, frame, rect});
      return {};
    };
    h->paste_t3 = [this](const shell::App&, const imaging::Image& image, double scale) -> Result<void> {
      pasted.push_back({image.width(), scale});
      return {};
    };
    // Chooses whether the overlay windows stay, hidden, after an overlay ends or are destroyed and
    // built anew for the next one.
    h->keep_windows = keep_windows;
    shell.state().manage(h);
    // Window 7 lies inside the right display. Window 8 covers x 600 to 800 and so stops exactly at
    // the border, and window 9 lies inside the left display. The mode Window test depends on these
    // positions and on the order 7, 8, 9.
    source->set_content({{FakeSource::display(kLeft, kLeftFrame, 1), FakeSource::display(kRight, kRightFrame, 2)},
                         {app_window(7, {850, 20, 200, 100}, "Brief.txt"), app_window(8, {600, 0, 200, 100}, ""),
                          app_window(9, {100, 100, 300, 200}, "Liste")},
                         {7, 8, 9}});
  }

  // Starts on the test thread, then drains the main-thread queue so that requests still waiting
  // there are done before the test looks. The result is that of the start itself, not of the
  // drained work.
  Result<void> start(OverlayMode mode = OverlayMode::Area) {
    auto started = start_overlay(app, mode);
    shell.fake_main_thread().drain();
    return started;
  }
  // Takes the queue out before running it, so a job that queues another does not disturb the loop;
  // the new one waits for the next call. A job's error is collected in `failures` and does not
  // stop the jobs after it.
  void run_jobs() {
    auto pending = std::move(jobs);
    jobs.clear();
    for (auto& job : pending) {
      auto outcome = job();
      if (!outcome) failures.push_back(outcome.error());
    }
  }
  // Returns a snapshot, so a test can hold the first overlay and compare it with its successor.
  // The session is dereferenced unchecked, which relies on the constructor having managed the
  // state.
  std::optional<Overlay> overlay() { return (*session(app))->overlay.get(); }
  // A window that does not exist counts as not visible. Where hidden and destroyed must be told
  // apart, ask has_window as well.
  bool visible(std::uint32_t id) {
    const auto* w = shell.window(overlay_label(id));
    return w != nullptr && w->visible;
  }

  shell::FakeShell shell;
  shell::App app{shell};
  std::shared_ptr<FakeSource> source = std::make_shared<FakeSource>();
  std::shared_ptr<notify::FakeNotifier> notifier = std::make_shared<notify::FakeNotifier>();
  std::shared_ptr<shots::Shots> shots = std::make_shared<shots::Shots>();
  StepClock clock;
  std::vector<std::function<void()>> watchdogs;
  std::vector<Job> jobs;
  std::vector<std::string> failures;
  std::vector<Delivered> delivered;
  // The answer the fake recognizer gives; tests assign it per case.
  Recognized recognition;
  int recognition_prepared = 0;
  struct Recorded {
    std::uint32_t id;
    Rect frame, rect;
  };
  std::vector<Recorded> recordings;
  // The pixel width of the pasted image and its scale.
  std::vector<std::pair<std::uint32_t, double>> pasted;
};

TEST(Overlay, TwoDisplaysGiveTwoHiddenWindowsShownOnTheirOwnReadyAndFocusUnderThePointer) {
  Fixture f;
  // Global x 900 is on the right display, 100 points from its left edge. That is why the right
  // page is later told (100, 100) and the left page null.
  f.source->set_pointer({900, 100});
  ASSERT_TRUE(f.start());
  // Where it was when the displays were frozen counts, for the pages and for the focus.
  f.source->set_pointer({100, 100});
  EXPECT_EQ(f.shots->size(), 2u);
  const auto overlay = f.overlay();
  ASSERT_TRUE(overlay);
  ASSERT_EQ(overlay->displays.size(), 2u);
  // A window takes its display's frame in points, unscaled: the right one is 640 by 360 although
  // its image has twice as many pixels each way.
  for (const auto& [id, frame] : {std::pair(kLeft, kLeftFrame), std::pair(kRight, kRightFrame)}) {
    const auto* w = f.shell.window(overlay_label(id));
    ASSERT_NE(w, nullptr) << id;
    EXPECT_FALSE(w->visible);
    EXPECT_TRUE(w->raised_above_all);
    EXPECT_EQ(w->options.title, "Auswahl");
    EXPECT_EQ(w->options.size, (geometry::Size{frame.width, frame.height}));
    EXPECT_EQ(w->options.position, (geometry::Point{frame.x, frame.y}));
    EXPECT_FALSE(w->options.decorations);
    EXPECT_TRUE(!w->options.transparent && w->options.all_workspaces && w->options.hidden);
  }
  // The pointer, in the points of the display it is on; null for the other display.
  const auto right = overlay_info(f.app, "overlay-202");
  ASSERT_TRUE(right);
  // Doubled braces are literal braces to fmt; the single {} takes the shot id, which the store
  // assigns and the test cannot know beforehand.
  EXPECT_EQ(
      json::write_compact(to_json(*right)),
      fmt::format(R"({{"mode":"area","display":{{"displayId":202,"shotId":{},"frame":{{"x":800.0,"y":0.0,)"
                  R"("width":640.0,"height":360.0}},"scale":2.0}},"windows":[],"pointer":{{"x":100.0,"y":100.0}}}})",
                  overlay->displays[1].shot_id));
  EXPECT_EQ(json::write_compact(to_json(*overlay_info(f.app, "overlay-101"))["pointer"]), "null");
  auto stored = f.shots->image(overlay->displays[1].shot_id);
  ASSERT_TRUE(stored);
  // 640 points at scale 2 give 1280 pixels.
  EXPECT_EQ(stored->image.width(), 1280u);
  EXPECT_EQ(stored->scale, 2);
  EXPECT_FALSE(overlay_info(f.app, "overlay-303"));

  // Being ready shows just the window that reported. The focus stays unset here because the
  // pointer was on the other display, and it moves once that display's window is ready.
  ASSERT_TRUE(overlay_ready(f.app, "overlay-101"));
  EXPECT_TRUE(f.visible(kLeft));
  EXPECT_FALSE(f.visible(kRight));
  EXPECT_EQ(f.shell.focused(), std::nullopt);
  ASSERT_TRUE(overlay_ready(f.app, "overlay-202"));
  EXPECT_TRUE(f.visible(kRight));
  EXPECT_EQ(f.shell.focused(), "overlay-202");
  EXPECT_TRUE(overlay_ready(f.app, "overlay-404"));  // a window that is gone: nothing to do
  EXPECT_EQ(f.source->pointer_calls(), 1) << "read once for the overlay, not by each window";
}

TEST(Overlay, InfoListsTheOverlappingWindowsInDisplayPointsInWindowModeOnly) {
  Fixture f;
  ASSERT_TRUE(f.start(OverlayMode::Window));
  const auto left = overlay_info(f.app, "overlay-101");
  const auto right = overlay_info(f.app, "overlay-202");
  ASSERT_TRUE(left && right);
  EXPECT_EQ(left->mode, OverlayMode::Window);
  // Window 8 ends exactly at the right display's left edge: it only touches it.
  ASSERT_EQ(right->windows.size(), 1u);
  EXPECT_EQ(right->windows[0].id, 7u);
  // Global x 850 less the display's origin 800 gives 50; y needs no shift because both displays
  // start at 0.
  EXPECT_EQ(right->windows[0].frame, (Rect{50, 20, 200, 100}));
  std::vector<std::uint32_t> ids;
  for (const auto& w : left->windows) ids.push_back(w.id);
  // Window 8 has an empty title and is still listed, so a missing title does not make a window
  // unpickable.
  EXPECT_EQ(ids, (std::vector<std::uint32_t>{8, 9}));  // topmost first
  EXPECT_EQ(json::write_compact(to_json(right->windows[0])),
            R"({"id":7,"frame":{"x":50.0,"y":20.0,"width":200.0,"height":100.0},"app":"Texte","title":"Brief.txt"})");

  Fixture area;
  ASSERT_TRUE(area.start(OverlayMode::Area));
  EXPECT_TRUE(overlay_info(area.app, "overlay-101")->windows.empty());
}

// An overlay may be replaced only when none of its windows was shown and more than five seconds
// have passed. The cases sit on both sides of that limit: exactly 5 s is still ignored, one
// nanosecond more replaces, and a shown overlay stays even after 6 s.
TEST(Overlay, ASecondTriggerIsIgnoredUntilTheOverlayIsStuckForMoreThanFiveSeconds) {
  struct Case {
    steady_clock::duration after;
    bool shown;
    bool replaced;
  };
  for (const Case c :
       {Case{2s, false, false}, Case{5s, false, false}, Case{5s + 1ns, false, true}, Case{6s, true, false}}) {
    Fixture f;
    ASSERT_TRUE(f.start());
    const auto first = *f.overlay();
    if (c.shown) {
      ASSERT_TRUE(overlay_ready(f.app, "overlay-101"));
    }
    f.clock.advance(c.after);
    // An ignored trigger also reports success, so the outcome has to be read from the generation.
    // The other mode makes a replacement visible in the overlay too.
    ASSERT_TRUE(f.start(OverlayMode::Window));
    const auto now = *f.overlay();
    EXPECT_EQ(now.generation != first.generation, c.replaced) << c.after.count();
    // Two images either way: a replacement must release the old pair as it stores the new one. The
    // count alone would miss a swap, hence the check of the first overlay's ids below.
    EXPECT_EQ(f.shots->size(), 2u);
    for (const auto& d : first.displays) EXPECT_EQ(f.shots->info(d.shot_id).has_value(), !c.replaced);
    if (c.replaced) {
      EXPECT_EQ(now.mode, OverlayMode::Window);
      EXPECT_EQ(now.started, f.clock.now());
      // The kept windows are used again but must be hidden until their pages report ready for the
      // new images.
      EXPECT_FALSE(f.visible(kLeft));
      EXPECT_TRUE(f.notifier->posted().empty());
      // The windows were armed for the new images.
      const auto emitted = f.shell.emitted();
      ASSERT_FALSE(emitted.empty());
      EXPECT_EQ(emitted.back().event, "overlay-arm");
      EXPECT_EQ(emitted.back().payload["shotId"], now.displays[1].shot_id);
    }
  }
}

TEST(Overlay, TheWatchdogEndsAnOverlayThatNeverShowedAndLeavesAVisibleOne) {
  for (const bool shown : {false, true}) {
    for (const bool keep : {true, false}) {
      Fixture f(keep);
      ASSERT_TRUE(f.start());
      ASSERT_EQ(f.watchdogs.size(), 1u);
      if (shown) {
        // One window shown out of two is enough for the overlay to count as shown.
        ASSERT_TRUE(overlay_ready(f.app, "overlay-202"));
      }
      const auto started = f.clock.now();
      f.watchdogs[0]();
      // The body waits on the virtual clock, so the test takes no real time. The 5.5 s lie beyond
      // the five-second limit after which a new trigger may replace the overlay.
      EXPECT_EQ(f.clock.now() - started, 5500ms);
      EXPECT_EQ(f.overlay().has_value(), shown);
      // Ending the overlay releases both frozen images; a visible overlay still needs them.
      EXPECT_EQ(f.shots->size(), shown ? 2u : 0u);
      if (!shown) {
        EXPECT_EQ(f.notifier->posted(), (std::vector<notify::Posted>{{"Auswahl nicht angezeigt",
                                                                      "Die Aufnahme konnte nicht gestartet werden. "
                                                                      "Bitte noch einmal versuchen."}}));
        // Kept windows are hidden and disarmed; the others are gone.
        EXPECT_EQ(f.shell.has_window("overlay-101"), keep);
        // Holds for hidden and for destroyed windows alike, so it fits both values of `keep`.
        EXPECT_FALSE(f.visible(kLeft) || f.visible(kRight));
      } else {
        EXPECT_TRUE(f.notifier->posted().empty());
        EXPECT_TRUE(f.visible(kRight));
      }
    }
  }
}

// A start whose capture answers late is replaced meanwhile by a start that found it stuck. The
// late one adds nothing to the new overlay, and its failure does not end it.
TEST(Overlay, ASlowStartThatWasReplacedLeavesTheNewOverlayAlone) {
  for (const bool late_fails : {false, true}) {
    Fixture f(false);
    // The delay keeps the first start waiting for its content while the second one overtakes it.
    f.source->answer_content(capture::platform::Answer::late(300ms));
    // Calls start_overlay directly because the fixture's start would also drain the main-thread
    // queue, which belongs to the test thread.
    std::thread slow([&] { (void)start_overlay(f.app, OverlayMode::Area); });
    while (f.source->content_calls() == 0) std::this_thread::sleep_for(1ms);
    // The first start has already made its request and keeps the late answer; this applies to the
    // second start.
    f.source->answer_content(capture::platform::Answer::now());
    // The overlay is registered before its content arrives, so there is a generation to read while
    // the first start still waits.
    const auto old_generation = f.overlay()->generation;

    // Six seconds without a shown window make the first overlay stuck, so the next start may
    // replace it.
    f.clock.advance(6s);
    ASSERT_TRUE(f.start());
    const auto fresh = *f.overlay();
    ASSERT_NE(fresh.generation, old_generation);
    // Set only after the new start has captured both displays, so the failure can reach just the
    // late one.
    if (late_fails) {
      f.source->fail_display(kLeft, capture::CaptureError::system("Anzeige weg"));
      f.source->fail_display(kRight, capture::CaptureError::system("Anzeige weg"));
    }
    slow.join();
    // Runs what the slow thread left for the main thread; otherwise a late request could still
    // change the windows after the checks.
    f.shell.fake_main_thread().drain();

    const auto after = *f.overlay();
    EXPECT_EQ(after.generation, fresh.generation) << late_fails;
    // Still two displays, not four: the late start compares generations and drops its own
    // captures.
    EXPECT_EQ(after.displays.size(), 2u);
    EXPECT_EQ(f.shots->size(), 2u);
    for (const auto& d : fresh.displays) EXPECT_TRUE(f.shots->info(d.shot_id)) << late_fails;
    EXPECT_TRUE(f.shell.has_window("overlay-101") && f.shell.has_window("overlay-202"));
  }
}

TEST(Overlay, FinishHandsTheAnswerOnByModeAndLeavesNoFrozenImage) {
  // The umlauts take two bytes each in UTF-8 and sit across the cut, so counting bytes instead of
  // characters would give a different text.
  const std::string long_text = std::string(118, 'a') + "äöü" + std::string(79, 'b');  // 200 characters
  struct Case {
    std::string name;
    OverlayMode mode;
    Selection selection;
    Found found = Found::Nothing;
  };
  // In points of the display whose window answers. On the right display at scale 2 this is a crop
  // at pixel (20, 40) of 200 by 100.
  const Selection area{Selection::Kind::Area, {10, 20, 100, 50}, 0};
  const std::vector<Case> cases{
      {"area", OverlayMode::Area, area},
      {"window area", OverlayMode::Window, area},
      {"window pick", OverlayMode::Window, {Selection::Kind::Window, {}, 7}},
      {"ocr text", OverlayMode::Ocr, area, Found::Text},
      {"ocr code", OverlayMode::Ocr, area, Found::Code},
      {"ocr nothing", OverlayMode::Ocr, area, Found::Nothing},
      {"record", OverlayMode::Record, area},
      {"t3", OverlayMode::T3, area},
      {"cancel", OverlayMode::Area, {Selection::Kind::Cancel, {}, 0}},
      {"half a point", OverlayMode::Area, {Selection::Kind::Area, {10, 20, 0.5, 100}, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.recognition = {c.found, c.found == Found::Nothing ? "" : long_text};
    ASSERT_TRUE(f.start(c.mode));
    // Recognition is readied while the area is being selected.
    EXPECT_EQ(f.recognition_prepared, c.mode == OverlayMode::Ocr ? 1 : 0);
    ASSERT_TRUE(overlay_ready(f.app, "overlay-202"));
    finish_overlay(f.app, "overlay-202", c.selection);
    // The overlay is gone and its windows are hidden before any job runs, so a new one need not
    // wait for the delivery.
    EXPECT_FALSE(f.overlay());
    EXPECT_FALSE(f.visible(kLeft) || f.visible(kRight));
    const auto start = f.clock.now();
    f.run_jobs();
    EXPECT_TRUE(f.failures.empty());
    EXPECT_EQ(f.shots->size(), 0u);

    // A cancel and the selection half a point wide deliver nothing and, as `failures` shows, are
    // not errors either.
    const bool delivers = c.name == "area" || c.name == "window area" || c.name == "window pick";
    ASSERT_EQ(f.delivered.size(), delivers ? 1u : 0u);
    if (c.name == "window pick") {
      // A picked window is captured only after a pause of 60 ms on the virtual clock, counted from
      // after the overlay windows were hidden. An area comes from the frozen image instead.
      EXPECT_EQ(f.clock.now() - start, 60ms);
      EXPECT_EQ(f.delivered[0].source, CaptureSource::Window);
    } else if (delivers) {
      const Delivered& d = f.delivered[0];
      EXPECT_EQ(d.source, CaptureSource::Area);
      EXPECT_EQ(std::pair(d.width, d.height), std::pair(200u, 100u));
      // The fake's pixels encode their position. The right display begins at pixel 1600 (800
      // points at scale 2), and the selection adds 20 across and 40 down.
      EXPECT_EQ(d.first_pixel, capture::platform::position_pixel(1600 + 20, 40));
      EXPECT_EQ(d.anchor, kRightFrame);
      EXPECT_EQ(d.scale, 2);
    }
    // Only a delivered area is remembered. Text recognition, recording and mode T3 use the same
    // rectangle but leave the last area unset.
    const bool remembered = c.name == "area" || c.name == "window area";
    const auto last = (*session(f.app))->last_area.get();
    EXPECT_EQ(last.has_value(), remembered);
    if (remembered) {
      EXPECT_EQ(*last, (LastArea{kRight, area.rect}));
    }

    const auto posted = f.notifier->posted();
    if (c.mode == OverlayMode::Ocr) {
      ASSERT_EQ(posted.size(), 1u);
      // 118 plus 2 characters make 120, then the ellipsis; the third umlaut and the tail are cut
      // off.
      const std::string cut = std::string(118, 'a') + "äö" + "…";
      const notify::Posted expected =
          c.found == Found::Text ? notify::Posted{"Text kopiert", cut}
          : c.found == Found::Code
              ? notify::Posted{"QR-Code kopiert", cut}
              : notify::Posted{"Kein Text erkannt", "Im gewählten Bereich wurde kein Text gefunden."};
      EXPECT_EQ(posted[0], expected);
    } else {
      EXPECT_TRUE(posted.empty());
    }
    EXPECT_EQ(f.recordings.size(), c.mode == OverlayMode::Record ? 1u : 0u);
    if (!f.recordings.empty()) {
      EXPECT_EQ(f.recordings[0].id, kRight);
      EXPECT_EQ(f.recordings[0].frame, kRightFrame);
      // A recording gets the rectangle in the display's points, unscaled, next to the display's
      // global frame.
      EXPECT_EQ(f.recordings[0].rect, area.rect);
    }
    using Pasted = std::vector<std::pair<std::uint32_t, double>>;
    EXPECT_EQ(f.pasted, (c.mode == OverlayMode::T3 ? Pasted{{200, 2}} : Pasted{}));
  }
}

TEST(Overlay, AnswersWithoutAnOverlayOrFromAnUnknownWindowCaptureNothing) {
  Fixture f;
  finish_overlay(f.app, "overlay-101", {Selection::Kind::Cancel, {}, 0});
  EXPECT_TRUE(f.jobs.empty());

  ASSERT_TRUE(f.start());
  ASSERT_TRUE(overlay_ready(f.app, "overlay-101"));
  // An answer from an unknown window still ends the overlay but captures nothing. The valid answer
  // after it therefore finds no overlay and is dropped as well.
  finish_overlay(f.app, "overlay-999", {Selection::Kind::Area, {0, 0, 50, 50}, 0});
  finish_overlay(f.app, "overlay-101", {Selection::Kind::Area, {0, 0, 50, 50}, 0});  // a second answer
  f.run_jobs();
  EXPECT_TRUE(f.delivered.empty());
  EXPECT_EQ(f.shots->size(), 0u);
  EXPECT_FALSE(f.visible(kLeft));
}

TEST(Overlay, AFailedStartAbortsItsOverlayAndLeavesNoFrozenImage) {
  Fixture f(false);
  // The windows cannot be built once the loop has ended: the first image is stored by then.
  f.shell.fake_main_thread().shut_down();
  Result<void> started;
  std::thread([&] { started = start_overlay(f.app, OverlayMode::Area); }).join();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), kLoopEndedText);
  EXPECT_FALSE(f.overlay());
  EXPECT_EQ(f.shots->size(), 0u);

  Fixture g;
  // Here the start fails earlier, at the content query. The overlay was already registered and has
  // to be taken back all the same.
  g.source->answer_content(capture::platform::Answer::fail(capture::CaptureError::system("Kein Zugriff")));
  EXPECT_FALSE(g.start());
  EXPECT_FALSE(g.overlay());
  EXPECT_EQ(g.shots->size(), 0u);
}

TEST(Overlay, TheCropOfASelectionPastTheLeftEdgeHoldsOnlyTheSelectedPart) {
  Fixture f;
  ASSERT_TRUE(f.start());
  finish_overlay(f.app, "overlay-202", {Selection::Kind::Area, {-10, 0, 100, 50}, 0});
  f.run_jobs();
  ASSERT_EQ(f.delivered.size(), 1u);
  // The selection runs from -10 to 90 points. Clipped to the display, 90 points remain, which is
  // 180 pixels at scale 2; it is neither shifted nor padded to 200.
  EXPECT_EQ(f.delivered[0].width, 180u);
  EXPECT_EQ(f.delivered[0].first_pixel, capture::platform::position_pixel(1600, 0));
}

TEST(Overlay, SelectionsAreReadByTheirKind) {
  // Turns parse errors and selection errors into the same text result, so the checks need not tell
  // them apart.
  const auto read = [](std::string_view text) -> Result<Selection> {
    auto node = json::parse(text);
    if (!node) return fail(node.error().text());
    auto selection = read_selection(*node);
    if (!selection) return fail(selection.error().text());
    return *selection;
  };
  EXPECT_EQ(read(R"({"kind":"area","rect":{"x":1.5,"y":2,"width":3,"height":4}})").value(),
            (Selection{Selection::Kind::Area, {1.5, 2, 3, 4}, 0}));
  EXPECT_EQ(read(R"({"kind":"window","id":7})").value(), (Selection{Selection::Kind::Window, {}, 7}));
  EXPECT_EQ(read(R"({"kind":"cancel"})").value(), (Selection{}));
  // In turn: an unknown kind, an area without its rectangle, a negative id, a rectangle without a
  // kind, and a string in place of an object.
  for (const char* bad : {R"({"kind":"circle"})", R"({"kind":"area"})", R"({"kind":"window","id":-1})",
                          R"({"rect":{"x":1,"y":2,"width":3,"height":4}})", R"("cancel")"}) {
    EXPECT_FALSE(read(bad)) << bad;
  }
}

TEST(Overlay, TheCommandsAnswerForTheCallingWindow) {
  Fixture f;
  commands::Dispatcher dispatcher{f.app};
  ASSERT_TRUE(define_overlay_commands(dispatcher));
  f.shell.set_command_handler(dispatcher.as_command_handler());
  // The label stands for the calling window; the commands take the display from it, not from the
  // payload. The arguments must be valid JSON, as the parse result is dereferenced unchecked.
  const auto call = [&](const std::string& label, const std::string& name, const std::string& args) {
    commands::Call c;
    c.name = name;
    c.payload = *json::parse(args);
    return f.shell.call(label, std::move(c));
  };
  // Without an overlay the answer is null, not an error, so a page that asks too early can cope.
  EXPECT_EQ(json::write_compact(call("overlay-101", "overlay_info", "{}")->json()), "null");
  ASSERT_TRUE(f.start());
  EXPECT_EQ(call("overlay-101", "overlay_info", "{}")->json()["display"]["displayId"], kLeft);
  EXPECT_EQ(json::write_compact(call("overlay-101", "overlay_ready", "{}")->json()), "null");
  EXPECT_TRUE(f.visible(kLeft));
  const auto refused = call("overlay-101", "overlay_finish", R"({"selection":{"kind":"square"}})");
  ASSERT_TRUE(refused->is_error());
  EXPECT_TRUE(f.overlay());  // a refused answer changes nothing
  EXPECT_FALSE(call("overlay-101", "overlay_finish", R"({"selection":{"kind":"cancel"}})")->is_error());
  EXPECT_FALSE(f.overlay());
}

}  // namespace
}  // namespace dornak::actions
