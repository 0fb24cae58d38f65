// The still-capture operations against the scripted source: choice of display, the window filter
// and order, the front-most window, time limits, and pixel-exact crops of a two-display layout.
#include <gtest/gtest.h>

#include <cstring>

#include "capture/capture.h"
#include "capture/platform/fake_source.h"
#include "core/geometry.h"

namespace dornak::capture {
namespace {

using namespace std::chrono_literals;
using platform::Answer;
using platform::Content;
using platform::FakeSource;
using platform::Owner;

// Scripts a FakeSource with displays, windows, stacking order and pointer, runs Capture against it
// and compares the shots, lists or errors that come back; the error texts alone are checked
// without a source. The fake's display pixels encode their own global position, so a crop can be
// proved right pixel by pixel. Scripted values and answers stay in force until replaced, so the
// steps within a test depend on their order. `window` builds a plain visible window, from which
// the filter test departs in one property at a time.
platform::Window window(std::uint32_t id, Rect frame, std::string title = "Fenster", std::int64_t pid = 100) {
  return {id, frame, true, 0, Owner{pid, "App" + std::to_string(pid), false}, std::move(title)};
}

// A primary display at scale 2 and a smaller one to its upper left.
Content two_displays() {
  Content c;
  // Display 22 spans x -640 to 0 and y -120 to 360, so it touches the primary's left edge and has
  // a negative origin.
  c.displays = {FakeSource::display(11, {0, 0, 1280, 800}, 2), FakeSource::display(22, {-640, -120, 640, 480}, 2)};
  return c;
}

TEST(CaptureErrors, DisplayTexts) {
  EXPECT_EQ(CaptureError::system("kaputt").text(), "Bildschirmaufnahme: kaputt");
  EXPECT_EQ(CaptureError::timeout().text(), "Die Bildschirmaufnahme hat nicht rechtzeitig geantwortet");
  EXPECT_EQ(CaptureError::unsupported("geht nicht").text(), "geht nicht");
  EXPECT_EQ(CaptureError::no_display().text(), "Kein Bildschirm gefunden");
  EXPECT_EQ(CaptureError::no_window().text(), "Kein passendes Fenster gefunden");
  EXPECT_EQ(CaptureError::system("x").debug(), "System(\"x\")");
  EXPECT_EQ(CaptureError::no_window().debug(), "NoWindow");
}

TEST(CaptureDisplays, CropOfEachDisplayIsPixelExact) {
  FakeSource source;
  source.set_content(two_displays());
  Capture capture(source);
  auto shots = capture.all_displays(false);
  ASSERT_TRUE(shots) << shots.error().text();
  ASSERT_EQ(shots->size(), 2u);
  const Rect area{-15.5, 100.25, 300, 120};  // display-local points; starts left of the display
  for (const DisplayShot& shot : *shots) {
    EXPECT_EQ(shot.scale, 2);
    const auto rect = crop_rect(area, shot.scale, shot.image.width(), shot.image.height());
    auto crop = imaging::crop(shot.image, rect);
    ASSERT_TRUE(crop);
    EXPECT_EQ(crop->width(), 569u);  // the 31 pixels left of the display come off
    // Turns the shot's frame into global pixels, (-1280, -240) for display 22; adding the crop's
    // offset gives the position that the fake encoded.
    const auto origin = pixels_from_points(shot.frame, shot.scale);
    for (std::uint32_t y = 0; y < crop->height(); ++y) {
      for (std::uint32_t x = 0; x < crop->width(); ++x) {
        std::uint32_t got;
        std::memcpy(&got, crop->row(y) + x * 4, 4);
        ASSERT_EQ(got, platform::position_pixel(origin.x + rect.x + x, origin.y + rect.y + y))
            << "display " << shot.display_id << " at " << x << "," << y;
      }
    }
  }
  // The frame stays in points while the image is in pixels: 640 points at scale 2 make 1280.
  EXPECT_EQ((*shots)[1].frame, (Rect{-640, -120, 640, 480}));
  EXPECT_EQ((*shots)[1].image.width(), 1280u);
}

TEST(CaptureDisplays, ChoiceByPointerAndById) {
  FakeSource source;
  source.set_content(two_displays());
  Capture capture(source);

  // Inside display 22, whose ranges include -1 on both axes.
  source.set_pointer({-1, -1});
  EXPECT_EQ(capture.display_info_under_cursor()->id, 22u);
  source.set_pointer({0, 360});  // the second display's right edge is the primary's left edge
  EXPECT_EQ(capture.display_under_cursor(false)->display_id, 11u);
  // Outside both displays, so the first one in the content is taken.
  source.set_pointer({5000, 5000});
  EXPECT_EQ(capture.display_info_under_cursor()->id, 11u);

  // The pointer is put on display 22 so that asking for 11 shows the id winning over the pointer.
  source.set_pointer({-100, 0});
  EXPECT_EQ(capture.display_by_id(11, false)->display_id, 11u);
  EXPECT_EQ(capture.display_by_id(99, false)->display_id, 22u) << "an unknown id takes the display under the mouse";

  // With no displays the list succeeds and is empty, while each call that must pick one display
  // fails with NoDisplay.
  source.set_content({});
  EXPECT_EQ(capture.all_displays(false)->size(), 0u);
  EXPECT_EQ(capture.display_under_cursor(false).error(), CaptureError::no_display());
  EXPECT_EQ(capture.display_info_under_cursor().error(), CaptureError::no_display());
  EXPECT_EQ(capture.display_by_id(11, false).error(), CaptureError::no_display());
}

TEST(CaptureDisplays, OneFailingDisplayFailsTheWholeList) {
  FakeSource source;
  source.set_content(two_displays());
  // Display 11 can still be grabbed, yet the call returns the error and no partial list.
  source.fail_display(22, CaptureError::system("Anzeige weg"));
  EXPECT_EQ(Capture(source).all_displays(false).error().text(), "Bildschirmaufnahme: Anzeige weg");
}

TEST(CaptureTimeLimits, LateSilentDroppedAndFailedAnswers) {
  FakeSource source;
  source.set_content(two_displays());
  // The short limit leaves room for the 20 ms answer and lies well below the 400 ms one.
  Capture capture(source, 150ms);

  source.answer_content(Answer::late(20ms));
  auto late = capture.shareable_content();
  EXPECT_TRUE(late) << late.error().debug();

  // The fake's thread outlives this call and is joined when `source` is destroyed.
  source.answer_content(Answer::late(400ms));  // answers after the caller gave up: dropped unseen
  EXPECT_EQ(capture.shareable_content().error(), CaptureError::timeout());

  // The fake keeps the completion, so nothing but the limit can end the wait; hence the lower
  // bound on the elapsed time.
  source.answer_content(Answer::never());
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(capture.shareable_content().error(), CaptureError::timeout());
  EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);

  source.answer_content(Answer::dropped());  // released unanswered: no need to wait out the limit
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(capture.windows().error(), CaptureError::timeout());
  // 100 ms is below the 150 ms limit, so passing shows that the wait ended early.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 100ms);

  // Content has to answer normally again, or the call would time out before it reached the
  // scripted grab failure.
  source.answer_content(Answer::now());
  source.answer_grab(Answer::fail(CaptureError::system(kUnknownFailure)));
  EXPECT_EQ(capture.all_displays(false).error().text(), "Bildschirmaufnahme: unbekannter Fehler");
}

TEST(CaptureWindows, FilterAndFrontToBackOrder) {
  Content c = two_displays();
  auto hidden = window(3, {0, 0, 500, 500});
  hidden.on_screen = false;
  auto panel = window(4, {0, 0, 500, 30});
  panel.layer = 1;
  auto ownerless = window(5, {0, 0, 500, 500});
  ownerless.owner.reset();
  auto ours = window(6, {0, 0, 500, 500});
  ours.owner->ours = true;
  // A pid of -1 still comes with an owner, so this window is listed, unlike the ownerless one.
  auto unknown_pid = window(10, {-600, -100, 200, 100}, "Ohne PID", -1);
  // Windows 1 and 2 sit on either side of the size limit: 40 points wide is listed, 39.9 is not.
  c.windows = {window(1, {0, 0, 40, 40}, "Quadrat"),
               window(2, {0, 0, 39.9, 300}),
               hidden,
               panel,
               ownerless,
               ours,
               window(7, {10, 10, 800, 600}, ""),
               window(8, {0, 0, 100, 100}, "nicht in der Liste"),
               unknown_pid};
  // Window 8 is left out and 7 appears twice: the first must not be listed, the second only once.
  c.z_order = {10, 7, 6, 5, 4, 3, 2, 1, 7};
  FakeSource source;
  source.set_content(c);
  auto listed = Capture(source).windows();
  ASSERT_TRUE(listed);
  std::vector<std::uint32_t> ids;
  for (const auto& w : *listed) ids.push_back(w.id);
  // Of the stacking order, 6, 5, 4, 3 and 2 drop out as our own, ownerless, on layer 1, off screen
  // and too narrow.
  EXPECT_EQ(ids, (std::vector<std::uint32_t>{10, 7, 1}));
  EXPECT_EQ((*listed)[1].title, "");
  EXPECT_EQ((*listed)[0].pid, -1);
  EXPECT_EQ((*listed)[2].app, "App100");
}

TEST(CaptureWindows, FrontmostAndWindowImages) {
  Content c = two_displays();
  c.windows = {window(1, {0, 0, 300, 200}, "a", 100), window(2, {0, 0, 300, 200}, "b", 200),
               window(3, {0, 0, 300, 200}, "c", 200), window(4, {0, 0, 300, 200}, "d", -1)};
  // Front to back: window 3 lies above window 2, and both belong to pid 200.
  c.z_order = {1, 3, 2, 4};
  FakeSource source;
  source.set_content(c);
  Capture capture(source);

  // Window 2 is named, but the pid leads to window 3 above it.
  source.set_frontmost({2, 200});
  EXPECT_EQ(capture.frontmost_window()->id, 3u) << "the application's topmost window";
  // Without a pid, the window id alone decides.
  source.set_frontmost({4, std::nullopt});
  EXPECT_EQ(capture.frontmost_window()->id, 4u);
  source.set_frontmost({99, 4242});  // our own process is in front: its windows are never listed
  EXPECT_EQ(capture.frontmost_window().error(), CaptureError::no_window());
  source.set_frontmost({});
  EXPECT_EQ(capture.frontmost_window().error(), CaptureError::no_window());

  auto grab = capture.window(2, false);
  ASSERT_TRUE(grab);
  // 300 points at the first display's scale of 2.
  EXPECT_EQ(grab->image.width(), 600u);
  EXPECT_EQ(grab->scale, 2);
  EXPECT_EQ(capture.window(77, false).error(), CaptureError::no_window());
}

}  // namespace
}  // namespace dornak::capture
