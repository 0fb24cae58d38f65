// The capture module's shared records: pickable windows and display shots, and the JSON of
// rectangles. Points and rectangles are the geometry module's (core/geometry.h), which also names
// the coordinate spaces.
#pragma once

#include <cstdint>
#include <string>

#include "core/geometry.h"
#include "core/json.h"
#include "imaging/image.h"

namespace dornak::capture {

using geometry::Point;
using geometry::Rect;

// {"x":…,"y":…,"width":…,"height":…}
json::Json to_json(const Rect& rect);
// An object with each of the four keys exactly once (other keys ignored), or an array of four
// numbers x, y, width, height; anything else expects "struct Rect".
json::Read<Rect> read_rect(const json::Node& node);

// One window of another application that the user may pick.
struct WindowInfo {
  std::uint32_t id = 0;   // the X11 window: the top-level window the window manager shows
  Rect frame;             // global points, decorations included
  std::string app;        // the owning application's name (WM_CLASS class)
  std::string title;      // empty when the window has none
  std::int64_t pid = -1;  // the owner's process id, -1 when unknown; never sent to the page
  bool operator==(const WindowInfo&) const = default;
};

// {"id":…,"frame":{…},"app":…,"title":…}; the process id is not written.
json::Json to_json(const WindowInfo& window);

// The still image of one whole display.
struct DisplayShot {
  imaging::Image image;
  Rect frame;        // the display's frame in global points
  double scale = 1;  // pixels per point
  std::uint32_t display_id = 0;
};

}  // namespace dornak::capture
