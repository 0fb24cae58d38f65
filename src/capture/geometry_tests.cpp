// Display geometry and the capture records' JSON.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "capture/geometry.h"

namespace dornak::capture {
namespace {

// Runs tables of inputs through the pure geometry functions, then reads rectangles from JSON and
// writes a window record as JSON. The tables concentrate on edges: half pixels, negative origins,
// shared display borders and areas that leave the image. The tests share no state, so their order
// does not matter.
TEST(Geometry, PixelSizesRoundHalfAwayFromZeroAndSaturate) {
  // 100.25 at scale 2 is 200.5 and rounds up to 201; a negative size and NaN give 0, and 1e30
  // stops at the largest 64-bit value without affecting the height.
  struct Case {
    double w, h, scale;
    PixelSize expected;
  } cases[] = {
      {1440, 900, 2, {2880, 1800}},
      {100.25, 50.5, 2, {201, 101}},
      {0.4, 0.5, 1, {0, 1}},
      {-3, std::nan(""), 1, {0, 0}},
      {1e30, 10, 1, {std::numeric_limits<std::uint64_t>::max(), 10}},
  };
  for (const auto& c : cases) EXPECT_EQ(pixel_size(c.w, c.h, c.scale), c.expected) << c.w << "x" << c.h;
}

TEST(Geometry, DisplayUnderAPointIsHalfOpenAndFallsBackToTheFirst) {
  // Primary at the origin, a second display to its left and higher up (negative origin).
  const Rect frames[] = {{0, 0, 1440, 900}, {-1920, -200, 1920, 1080}, {1440, 0, 1280, 800}};
  // (1440, 800) is on the third frame's excluded bottom edge and falls back to index 0, while
  // (-0.5, 879.9) is just inside the second, which ends at -200 + 1080 = 880.
  struct Case {
    Point p;
    std::size_t expected;
  } cases[] = {
      {{0, 0}, 0},      {{1439.9, 899.9}, 0}, {{1440, 10}, 2},  // the right edge belongs to the next display
      {{-1, 0}, 1},     {{-1920, -200}, 1},   {{0, -1}, 0},     // above the primary, left of nothing: fallback
      {{1440, 800}, 0}, {{5000, 5000}, 0},    {{-0.5, 879.9}, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(display_index_at(frames, c.p), c.expected) << c.p.x << "," << c.p.y;
  // Without frames there is no first one to fall back to.
  EXPECT_EQ(display_index_at({}, Point{0, 0}), std::nullopt);
}

TEST(Geometry, PointsAndPixelsConvertBothWays) {
  EXPECT_EQ(points_from_pixels({-3840, -400, 3840, 2160}, 2), (Rect{-1920, -200, 1920, 1080}));
  EXPECT_EQ(pixels_from_points({-1920, -200, 1920, 1080}, 2), (imaging::PixelRect{-3840, -400, 3840, 2160}));
  // Edges are rounded, not the size: 10.25 .. 110.5 at scale 2 is pixels 21 .. 221.
  EXPECT_EQ(pixels_from_points({10.25, 0, 100.25, 1}, 2), (imaging::PixelRect{21, 0, 200, 2}));
  // The local form is (1820, 250), the point less the display's origin; adding the origin restores
  // it.
  EXPECT_EQ(to_global(to_local({-100, 50, 10, 10}, {-1920, -200, 1920, 1080}), {-1920, -200, 1920, 1080}),
            (Rect{-100, 50, 10, 10}));
}

TEST(Geometry, CropRectangleIsClampedToTheImage) {
  // For the area at (1400, 850) the origin becomes (2800, 1700), and the 200 pixels asked for each
  // way shrink to 2880 - 2800 = 80 and 1800 - 1700 = 100.
  struct Case {
    Rect area;
    double scale;
    imaging::PixelRect expected;
  } cases[] = {
      {{10, 20, 30, 40}, 2, {20, 40, 60, 80}},
      {{-10, 0, 100, 50}, 2, {0, 0, 200, 100}},           // starts left of the display
      {{1400, 850, 100, 100}, 2, {2800, 1700, 80, 100}},  // runs off the right edge
      {{2000, 0, 10, 10}, 2, {2880, 0, 0, 20}},           // entirely outside: empty
      {{0.25, 0.25, 10.25, 10.5}, 2, {1, 1, 21, 21}},
  };
  for (const auto& c : cases) EXPECT_EQ(crop_rect(c.area, c.scale, 2880, 1800), c.expected) << c.area.x;
}

TEST(Geometry, IntersectionOfPixelRectangles) {
  // x runs from 50 to 100 and y from 0 to -20 + 100 = 80.
  EXPECT_EQ(intersect({0, 0, 100, 100}, {50, -20, 100, 100}), (imaging::PixelRect{50, 0, 50, 80}));
  // Rectangles that only touch share no pixels.
  EXPECT_EQ(intersect({0, 0, 10, 10}, {10, 0, 10, 10}).width, 0u);
}

// Dereferences the parse result without a check, so the text must be valid JSON.
json::Node parsed(std::string_view text) { return *json::parse(text); }

TEST(RectJson, ReadsObjectsAndArraysAndRejectsTheRest) {
  // Keys may come in any order, and an unknown one is ignored.
  EXPECT_EQ(read_rect(parsed(R"({"y":2,"x":1,"height":4,"width":3,"extra":true})")), (Rect{1, 2, 3, 4}));
  EXPECT_EQ(read_rect(parsed("[1,2,3,4]")), (Rect{1, 2, 3, 4}));
  EXPECT_EQ(read_rect(parsed(R"({"x":1.5,"y":2,"width":3,"height":4})"))->x, 1.5);

  EXPECT_EQ(read_rect(parsed(R"({"x":1,"y":2,"width":3})")).error().message, "missing field `height`");
  // A repeated key is refused even when both values agree.
  EXPECT_EQ(read_rect(parsed(R"({"x":1,"x":1,"y":2,"width":3,"height":4})")).error().message, "duplicate field `x`");
  EXPECT_NE(read_rect(parsed("[1,2,3]")).error().message.find("struct Rect"), std::string::npos);
  EXPECT_EQ(read_rect(parsed("\"r\"")).error().message, "invalid type: string \"r\", expected struct Rect");
}

TEST(RectJson, WindowInfoIsWrittenWithoutItsProcessId) {
  // The pid 4242 must not appear in the output, whereas the empty title is still written.
  WindowInfo w{7, {1, 2, 300, 200}, "Gimp", "", 4242};
  EXPECT_EQ(json::write_compact(to_json(w)),
            R"({"id":7,"frame":{"x":1.0,"y":2.0,"width":300.0,"height":200.0},"app":"Gimp","title":""})");
}

}  // namespace
}  // namespace dornak::capture
