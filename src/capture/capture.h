// The still-capture operations: displays, the display under the mouse, the pickable windows, the
// front-most window, and images of a display or a window. They block until the source answers or
// the time limit passes; call them from worker threads, never from the main thread.
//
// Each operation asks the source for fresh content; nothing is cached between calls.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "capture/channel.h"
#include "capture/platform/source.h"
#include "capture/types.h"

namespace dornak::capture {

// Windows smaller than this (in points, either way) are not offered for picking.
inline constexpr double kMinWindowSide = 40;

class Capture {
 public:
  explicit Capture(platform::Source& source, std::chrono::milliseconds limit = kReplyLimit)
      : source_(source), limit_(limit) {}

  // The content query (also the screen-access test).
  CaptureResult<platform::Content> shareable_content() const;

  // One display of the content.
  CaptureResult<DisplayShot> capture_display(const platform::Display& display, bool cursor) const;
  // One shot per display in the content's order; the first failure is the result.
  CaptureResult<std::vector<DisplayShot>> all_displays(bool cursor) const;
  // The display with that id; when none has it, the display under the mouse.
  CaptureResult<DisplayShot> display_by_id(std::uint32_t display_id, bool cursor) const;
  CaptureResult<DisplayShot> display_under_cursor(bool cursor) const;

  struct DisplayInfo {
    std::uint32_t id = 0;
    Rect frame;
    bool operator==(const DisplayInfo&) const = default;
  };
  CaptureResult<DisplayInfo> display_info_under_cursor() const;

  // The window's image and scale; `NoWindow` when the content does not list it.
  CaptureResult<platform::Grab> window(std::uint32_t window_id, bool cursor) const;
  // The windows of other applications that the user may pick, topmost first.
  CaptureResult<std::vector<WindowInfo>> windows() const;
  // The topmost listed window of the application in front; `NoWindow` when there is none.
  CaptureResult<WindowInfo> frontmost_window() const;

  // Where the mouse pointer is, in global points.
  CaptureResult<Point> pointer() const;

  // The pickable windows of a content, topmost first (the filter and order of `windows`).
  static std::vector<WindowInfo> window_infos(const platform::Content& content);

 private:
  struct UnderCursor {
    platform::Display display;
  };
  CaptureResult<UnderCursor> content_under_cursor() const;

  platform::Source& source_;
  std::chrono::milliseconds limit_;
};

}  // namespace dornak::capture
