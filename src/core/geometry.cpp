// Geometry.
#include "core/geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace dornak::geometry {

// Converts between points and whole pixels and cuts rectangles against each other, without any
// state. Sizes computed from points end in pixel_count, which keeps a double within the range of
// an unsigned count. An area in global points has to pass through to_local before crop_rect, which
// takes points relative to the display.
std::uint64_t pixel_count(double value) {
  const double rounded = std::round(value);  // half away from zero
  // Written as a negated comparison so that NaN, for which every ordering test is false, also
  // gives 0.
  if (!(rounded > 0)) return 0;
  // The literal is 2^64, one more than the largest result; converting a double that large to the
  // integer type would be undefined.
  if (rounded >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return std::uint64_t(rounded);
}

std::uint32_t pixel_count_u32(double value) {
  return std::uint32_t(std::min<std::uint64_t>(pixel_count(value), std::numeric_limits<std::uint32_t>::max()));
}

PixelSize pixel_size(double width, double height, double scale) {
  return {pixel_count(width * scale), pixel_count(height * scale)};
}

bool contains(const Rect& frame, Point p) {
  return frame.x <= p.x && p.x < frame.x + frame.width && frame.y <= p.y && p.y < frame.y + frame.height;
}

std::optional<std::size_t> display_index_at(std::span<const Rect> frames, Point point) {
  if (frames.empty()) return std::nullopt;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    // Where frames overlap, the earlier one wins, so the order of the span matters.
    if (contains(frames[i], point)) return i;
  }
  return 0;
}

Rect points_from_pixels(const PixelRect& pixels, double scale) {
  return {double(pixels.x) / scale, double(pixels.y) / scale, double(pixels.width) / scale,
          double(pixels.height) / scale};
}

PixelRect pixels_from_points(const Rect& points, double scale) {
  // Rounding edges lets rectangles that share an edge in points share it in pixels too. For x
  // 10.25 and width 100.25 at scale 2 the edges 20.5 and 221 become 21 and 221, so the width is
  // 200, where rounding 200.5 by itself would give 201.
  const double left = std::round(points.x * scale);
  const double top = std::round(points.y * scale);
  const double right = std::round((points.x + points.width) * scale);
  const double bottom = std::round((points.y + points.height) * scale);
  return {std::int64_t(left), std::int64_t(top), pixel_count_u32(right - left), pixel_count_u32(bottom - top)};
}

PixelRect crop_rect(const Rect& area, double scale, std::uint32_t image_width, std::uint32_t image_height) {
  // One side: the pixels before the edge come off the size instead of shifting the area.
  const auto axis = [](double start, double size, std::uint32_t limit) {
    double first = std::round(start);
    double extent = std::round(size);
    // With x -10, width 100 and scale 2, first is -20 and extent 200, which become 0 and 180. An
    // area wholly before the edge leaves a negative extent, which pixel_count_u32 turns into 0.
    if (first < 0) {
      extent += first;
      first = 0;
    }
    // Limiting the start first keeps limit - p from wrapping: a start of 900 in an image of 800
    // gives p 800 and size 0.
    const std::uint32_t p = std::min(pixel_count_u32(first), limit);
    const std::uint32_t n = std::min(limit - p, pixel_count_u32(extent));
    return std::pair(p, n);
  };
  const auto [x, w] = axis(area.x * scale, area.width * scale, image_width);
  const auto [y, h] = axis(area.y * scale, area.height * scale, image_height);
  return {x, y, w, h};
}

PixelRect intersect(const PixelRect& a, const PixelRect& b) {
  const std::int64_t left = std::max(a.x, b.x);
  const std::int64_t top = std::max(a.y, b.y);
  const std::int64_t right = std::min(a.x + std::int64_t(a.width), b.x + std::int64_t(b.width));
  const std::int64_t bottom = std::min(a.y + std::int64_t(a.height), b.y + std::int64_t(b.height));
  // Must come before the casts below, where a negative difference would wrap to a huge width. A
  // gap on one axis clears both sizes.
  if (right <= left || bottom <= top) return {left, top, 0, 0};
  return {left, top, std::uint32_t(right - left), std::uint32_t(bottom - top)};
}

Rect intersect(const Rect& a, const Rect& b) {
  const double left = std::max(a.x, b.x);
  const double top = std::max(a.y, b.y);
  const double right = std::min(a.x + a.width, b.x + b.width);
  const double bottom = std::min(a.y + a.height, b.y + b.height);
  // Unlike the pixel version, each axis is clamped by itself, so rectangles apart only sideways
  // give width 0 but keep their shared height.
  return {left, top, std::max(0.0, right - left), std::max(0.0, bottom - top)};
}

Rect grown(const Rect& rect, double margin) {
  return {rect.x - margin, rect.y - margin, rect.width + 2 * margin, rect.height + 2 * margin};
}

Rect to_local(const Rect& global, const Rect& display) {
  return {global.x - display.x, global.y - display.y, global.width, global.height};
}

Rect to_global(const Rect& local, const Rect& display) {
  return {local.x + display.x, local.y + display.y, local.width, local.height};
}

}  // namespace dornak::geometry
