// Display geometry as pure functions: points and pixels, scale, which display holds a point, and
// the pixel rectangle of an area. Negative origins (a display left of or above the primary one)
// are ordinary values everywhere here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "capture/types.h"
#include "imaging/image.h"

namespace dornak::capture {

// Rounds half away from zero to a pixel count: negative (and NaN) gives 0, beyond the range the
// largest value.
std::uint64_t pixel_count(double value);
// The same, limited to 32 bits.
std::uint32_t pixel_count_u32(double value);

struct PixelSize {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  bool operator==(const PixelSize&) const = default;
};
// A size in points at `scale`: 1440 × 900 at 2 is 2880 × 1800, 100.25 × 50.5 at 2 is 201 × 101.
PixelSize pixel_size(double width, double height, double scale);

// Half-open: x ≤ px < x + width and y ≤ py < y + height.
bool contains(const Rect& frame, Point point);

// The index of the first frame that contains `point`; the first frame when none does; none for no
// frames.
std::optional<std::size_t> display_index_at(std::span<const Rect> frames, Point point);

// A rectangle of root-window pixels in global points (divided by the scale).
Rect points_from_pixels(const imaging::PixelRect& pixels, double scale);
// A rectangle in global points as root-window pixels: edges rounded half away from zero.
imaging::PixelRect pixels_from_points(const Rect& points, double scale);

// The pixels of `area` (display-local points) inside a display image of W × H pixels at `scale`:
// origin rounded and clamped to the image, size rounded and clamped to what remains.
// An area 10 points left of the display and 100 wide at scale 2 starts at 0 and is 200 wide.
imaging::PixelRect crop_rect(const Rect& area, double scale, std::uint32_t image_width, std::uint32_t image_height);

// What two pixel rectangles share (width or height 0 when nothing).
imaging::PixelRect intersect(const imaging::PixelRect& a, const imaging::PixelRect& b);

// Global points to the display-local points of `display`, and back.
Rect to_local(const Rect& global, const Rect& display);
Rect to_global(const Rect& local, const Rect& display);

}  // namespace dornak::capture
