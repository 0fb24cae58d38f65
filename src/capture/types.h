// The capture module's shared records: rectangles in points, pickable windows, display shots.
//
// Coordinates: "global points" span all displays (the X11 root window divided by the scale);
// "display-local points" are relative to one display's top-left corner; pixels are points × scale.
#pragma once

#include <cstdint>
#include <string>

#include "core/json.h"
#include "imaging/image.h"

namespace dornak::capture {

struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};

// A rectangle in points.
struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const Rect&) const = default;
};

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
