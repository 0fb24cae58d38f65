// Geometry: rounding to pixels, the display under a point, conversions, and the one crop table.
#include "core/geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace dornak::geometry {
namespace {

TEST(Geometry, PixelSizesRoundHalfAwayFromZeroAndSaturate) {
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
  // Primary at the origin, a second display to its left and higher up (negative origin), a third
  // to its right, a fourth stacked below the primary.
  const Rect frames[] = {{0, 0, 1440, 900}, {-1920, -200, 1920, 1080}, {1440, 0, 1280, 800}, {0, 900, 1440, 900}};
  struct Case {
    Point p;
    std::size_t expected;
  } cases[] = {
      {{0, 0}, 0},      {{1439.9, 899.9}, 0}, {{1440, 10}, 2},  // the right edge belongs to the next display
      {{-1, 0}, 1},     {{-1920, -200}, 1},   {{0, -1}, 0},     // above the primary, left of nothing: fallback
      {{1440, 800}, 0}, {{5000, 5000}, 0},    {{-0.5, 879.9}, 1}, {{10, 900}, 3}, {{10, 1799.9}, 3},
  };
  for (const auto& c : cases) EXPECT_EQ(display_index_at(frames, c.p), c.expected) << c.p.x << "," << c.p.y;
  EXPECT_EQ(display_index_at({}, Point{0, 0}), std::nullopt);
}

TEST(Geometry, PointsAndPixelsConvertBothWays) {
  EXPECT_EQ(points_from_pixels({-3840, -400, 3840, 2160}, 2), (Rect{-1920, -200, 1920, 1080}));
  EXPECT_EQ(pixels_from_points({-1920, -200, 1920, 1080}, 2), (PixelRect{-3840, -400, 3840, 2160}));
  // Edges are rounded, not the size: 10.25 .. 110.5 at scale 2 is pixels 21 .. 221.
  EXPECT_EQ(pixels_from_points({10.25, 0, 100.25, 1}, 2), (PixelRect{21, 0, 200, 2}));
  EXPECT_EQ(to_global(to_local({-100, 50, 10, 10}, {-1920, -200, 1920, 1080}), {-1920, -200, 1920, 1080}),
            (Rect{-100, 50, 10, 10}));
}

// The one rule for every crop of an area out of a display's image (the overlay's selection and the
// repeated area): an area in global points, made local to its display, cut to the image.
TEST(Geometry, AnAreaIsCroppedToThePartOfItThatLiesOnItsDisplay) {
  struct Case {
    const char* what;
    Rect display;  // global points
    double scale;
    Rect area;  // global points
    PixelRect expected;
  } cases[] = {
      {"inside", {0, 0, 1440, 900}, 2, {10, 20, 30, 40}, {20, 40, 60, 80}},
      {"halves away from zero", {0, 0, 1440, 900}, 2, {10.25, 20.25, 100.25, 50}, {21, 41, 201, 100}},
      {"quarters", {0, 0, 1440, 900}, 2, {0.25, 0.25, 10.25, 10.5}, {1, 1, 21, 21}},
      {"past the left edge", {0, 0, 1440, 900}, 2, {-10, 0, 100, 50}, {0, 0, 180, 100}},
      {"past the top edge", {0, 0, 800, 600}, 1, {5, -20, 30, 30}, {5, 0, 30, 10}},
      {"past the right and bottom", {0, 0, 800, 600}, 1, {700, 500, 300, 300}, {700, 500, 100, 100}},
      {"past every edge", {0, 0, 800, 600}, 1, {-50, -50, 900, 700}, {0, 0, 800, 600}},
      {"right of the image", {0, 0, 800, 600}, 1, {900, 0, 50, 50}, {800, 0, 0, 50}},
      {"left of the image", {0, 0, 800, 600}, 1, {-100, 0, 50, 50}, {0, 0, 0, 50}},
      {"display at a negative origin", {-1920, -200, 1920, 1080}, 1, {-100, -150, 50, 50}, {1820, 50, 50, 50}},
      {"negative origin, past its right edge", {-1920, -200, 1920, 1080}, 1, {-30, 0, 60, 10}, {1890, 200, 30, 10}},
      {"stacked below the primary", {0, 900, 1440, 900}, 2, {100, 890, 50, 50}, {200, 0, 100, 80}},
      {"stacked above, at scale 1", {0, -1080, 1920, 1080}, 1, {100, -50, 50, 100}, {100, 1030, 50, 50}},
      {"the same area at scale 2", {0, -1080, 1920, 1080}, 2, {100, -50, 50, 100}, {200, 2060, 100, 100}},
  };
  for (const auto& c : cases) {
    const PixelSize image = pixel_size(c.display.width, c.display.height, c.scale);
    EXPECT_EQ(crop_rect(to_local(c.area, c.display), c.scale, std::uint32_t(image.width), std::uint32_t(image.height)),
              c.expected)
        << c.what;
  }
}

TEST(Geometry, IntersectionsAndMargins) {
  EXPECT_EQ(intersect(PixelRect{0, 0, 100, 100}, PixelRect{50, -20, 100, 100}), (PixelRect{50, 0, 50, 80}));
  EXPECT_EQ(intersect(PixelRect{0, 0, 10, 10}, PixelRect{10, 0, 10, 10}).width, 0u);
  EXPECT_EQ(intersect(Rect{-10, -10, 100, 50}, Rect{0, 0, 1440, 900}), (Rect{0, 0, 90, 40}));
  EXPECT_EQ(intersect(Rect{0, 0, 10, 10}, Rect{20, 0, 10, 10}).width, 0);
  EXPECT_EQ(grown(Rect{100, 100, 400, 300}, 4), (Rect{96, 96, 408, 308}));
}

}  // namespace
}  // namespace dornak::geometry
