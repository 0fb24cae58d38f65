// JSON forms of Rect and WindowInfo.
#include "capture/types.h"

namespace dornak::capture {

// Writes rectangles and windows as JSON objects, a window nesting its frame through the rectangle
// writer, and reads rectangles back from object or array form. Reading returns the first error it
// meets, so a caller never gets a partly filled rectangle.
json::Json to_json(const Rect& rect) {
  json::Json out = json::Json::object();
  out["x"] = rect.x;
  out["y"] = rect.y;
  out["width"] = rect.width;
  out["height"] = rect.height;
  return out;
}

json::Read<Rect> read_rect(const json::Node& node) {
  constexpr std::string_view kExpected = "struct Rect";
  if (node.is_array()) {
    // Checked before the loop so that indexing up to 3 stays in range; [1,2,3] gives "invalid
    // length 3, expected struct Rect".
    if (node.items.size() != 4) {
      return json::error_at(node, fmt::format("invalid length {}, expected {}", node.items.size(), kExpected));
    }
    double v[4];
    for (std::size_t i = 0; i < 4; ++i) {
      auto value = json::read_f64(node.items[i]);
      if (!value) return tl::unexpected(value.error());
      v[i] = *value;
    }
    return Rect{v[0], v[1], v[2], v[3]};
  }
  // Whatever is not an array ends up here, so a JSON string fails as an invalid type.
  auto fields = json::Fields::of(node, kExpected);
  if (!fields) return tl::unexpected(fields.error());
  // When several keys are missing, the error names the first in this order.
  auto x = fields->required("x", json::read_f64);
  if (!x) return tl::unexpected(x.error());
  auto y = fields->required("y", json::read_f64);
  if (!y) return tl::unexpected(y.error());
  auto width = fields->required("width", json::read_f64);
  if (!width) return tl::unexpected(width.error());
  auto height = fields->required("height", json::read_f64);
  if (!height) return tl::unexpected(height.error());
  return Rect{*x, *y, *width, *height};
}

json::Json to_json(const WindowInfo& window) {
  json::Json out = json::Json::object();
  out["id"] = window.id;
  out["frame"] = to_json(window.frame);
  out["app"] = window.app;
  out["title"] = window.title;
  return out;
}

}  // namespace dornak::capture
