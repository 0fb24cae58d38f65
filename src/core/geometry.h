// Geometry in one place: points, sizes and rectangles in points, whole-pixel rectangles, and the
// pure functions between them that the overlay, the repeated area, recording and the windows
// share. Negative origins (a display left of or above the primary one) are ordinary values.
//
// Spaces: "global points" span all displays (the X11 root window divided by the scale);
// "display-local points" are relative to one display's top-left corner; pixels are points × scale.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace dornak::geometry {

struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};

struct Size {
  double width = 0;
  double height = 0;
  bool operator==(const Size&) const = default;
};

// A rectangle in points.
struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const Rect&) const = default;
};

// A rectangle of whole pixels.
struct PixelRect {
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PixelRect&) const = default;
};

struct PixelSize {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  bool operator==(const PixelSize&) const = default;
};

// Rounds half away from zero to a pixel count: negative (and NaN) gives 0, beyond the range the
// largest value.
std::uint64_t pixel_count(double value);
// The same, limited to 32 bits.
std::uint32_t pixel_count_u32(double value);

// A size in points at `scale`: 1440 × 900 at 2 is 2880 × 1800, 100.25 × 50.5 at 2 is 201 × 101.
PixelSize pixel_size(double width, double height, double scale);

// Half-open: x ≤ px < x + width and y ≤ py < y + height.
bool contains(const Rect& frame, Point point);

// The index of the first frame that contains `point`; the first frame when none does; none for no
// frames.
std::optional<std::size_t> display_index_at(std::span<const Rect> frames, Point point);

// A rectangle of root-window pixels in global points (divided by the scale).
Rect points_from_pixels(const PixelRect& pixels, double scale);
// A rectangle in global points as root-window pixels: edges rounded half away from zero.
PixelRect pixels_from_points(const Rect& points, double scale);

// The pixels of `area` (display-local points) inside a display image of W × H pixels at `scale`:
// origin and size rounded half away from zero; what lies past an edge is cut off, on every side,
// so the crop holds the selected part of the image and nothing beside it. An area 10 points left
// of the display and 100 wide at scale 2 starts at 0 and is 180 wide.
PixelRect crop_rect(const Rect& area, double scale, std::uint32_t image_width, std::uint32_t image_height);

// What two rectangles share (width or height 0 when nothing, at the later origin).
PixelRect intersect(const PixelRect& a, const PixelRect& b);
Rect intersect(const Rect& a, const Rect& b);

// The rectangle grown by `margin` on every side (shrunk for a negative one).
Rect grown(const Rect& rect, double margin);

// Global points to the display-local points of `display`, and back.
Rect to_local(const Rect& global, const Rect& display);
Rect to_global(const Rect& local, const Rect& display);

}  // namespace dornak::geometry
