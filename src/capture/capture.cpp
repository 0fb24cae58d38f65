// The still-capture operations over a capture source.
#include "capture/capture.h"

#include <algorithm>
#include <cmath>

#include "core/geometry.h"

namespace dornak::capture {

using platform::Content;
using platform::Display;
using platform::Grab;

// Turns the source's callback requests into blocking calls: each request goes through await_reply
// with the same limit, and an error is handed up unchanged. The limit counts per request, not per
// operation, so shots of two displays can wait three times, once for the content and once for each
// grab. Lookups by id, by pointer or by front-most application fetch new content first and then
// choose from it.
CaptureResult<Content> Capture::shareable_content() const {
  return await_reply<Content>(limit_, [&](Completion<Content> done) { source_.content(std::move(done)); });
}

CaptureResult<Point> Capture::pointer() const {
  return await_reply<Point>(limit_, [&](Completion<Point> done) { source_.pointer(std::move(done)); });
}

// Image and scale come from the grab, frame and id from the display passed in. The frame is
// therefore as old as the content that the caller took the display from.
CaptureResult<DisplayShot> Capture::capture_display(const Display& display, bool cursor) const {
  auto grab =
      await_reply<Grab>(limit_, [&](Completion<Grab> done) { source_.grab_display(display, cursor, std::move(done)); });
  if (!grab) return tl::unexpected(grab.error());
  return DisplayShot{std::move(grab->image), display.frame, grab->scale, display.id};
}

// The displays are grabbed one after another, so the shots do not show the same instant. A failure
// drops the shots already taken; content without displays gives an empty list, not an error.
CaptureResult<std::vector<DisplayShot>> Capture::all_displays(bool cursor) const {
  auto content = shareable_content();
  if (!content) return tl::unexpected(content.error());
  std::vector<DisplayShot> shots;
  for (const Display& display : content->displays) {
    auto shot = capture_display(display, cursor);
    if (!shot) return tl::unexpected(shot.error());
    shots.push_back(std::move(*shot));
  }
  return shots;
}

// Only an unknown id leads to the fallback, which asks for pointer and content anew. If the
// display is found but its grab fails, that error is the result.
CaptureResult<DisplayShot> Capture::display_by_id(std::uint32_t display_id, bool cursor) const {
  auto content = shareable_content();
  if (!content) return tl::unexpected(content.error());
  for (const Display& display : content->displays) {
    if (display.id == display_id) return capture_display(display, cursor);
  }
  // The display is gone (unplugged since the area was remembered): take the one under the mouse.
  return display_under_cursor(cursor);
}

namespace {
// The display under `point`: the first that holds it, else the first of all.
const Display* display_at(const Content& content, Point point) {
  // Built in the order of content.displays, so the index found in the frames fits the displays
  // too. The result points into `content` and is valid only as long as that lives.
  std::vector<Rect> frames;
  for (const Display& d : content.displays) frames.push_back(d.frame);
  auto index = display_index_at(frames, point);
  return index ? &content.displays[*index] : nullptr;
}
}  // namespace

CaptureResult<Capture::UnderCursor> Capture::content_under_cursor() const {
  auto point = pointer();
  if (!point) return tl::unexpected(point.error());
  auto content = shareable_content();
  if (!content) return tl::unexpected(content.error());
  const Display* display = display_at(*content, *point);
  if (!display) return tl::unexpected(CaptureError::no_display());
  // Copies the display, since the content it points into ends with this function.
  return UnderCursor{*display};
}

CaptureResult<DisplayShot> Capture::display_under_cursor(bool cursor) const {
  auto under = content_under_cursor();
  if (!under) return tl::unexpected(under.error());
  return capture_display(under->display, cursor);
}

CaptureResult<Capture::DisplayInfo> Capture::display_info_under_cursor() const {
  auto under = content_under_cursor();
  if (!under) return tl::unexpected(under.error());
  return DisplayInfo{under->display.id, under->display.frame};
}

std::vector<WindowInfo> Capture::window_infos(const Content& content) {
  struct Ranked {
    // The position in z_order, where 0 is the topmost window.
    std::size_t z;
    WindowInfo info;
  };
  std::vector<Ranked> kept;
  for (const platform::Window& w : content.windows) {
    if (!w.on_screen || w.layer != 0) continue;
    if (!(w.frame.width >= kMinWindowSide) || !(w.frame.height >= kMinWindowSide)) continue;  // NaN fails too
    if (!w.owner || w.owner->ours) continue;
    // A window that z_order does not list has no rank and is left out. With z_order 7, 3, 9 and
    // windows 9, 7, the ranks are 2 and 0, so 7 comes out before 9.
    auto at = std::find(content.z_order.begin(), content.z_order.end(), w.id);
    if (at == content.z_order.end()) continue;
    kept.push_back(
        {std::size_t(at - content.z_order.begin()), WindowInfo{w.id, w.frame, w.owner->app, w.title, w.owner->pid}});
  }
  std::stable_sort(kept.begin(), kept.end(), [](const Ranked& a, const Ranked& b) { return a.z < b.z; });
  std::vector<WindowInfo> out;
  out.reserve(kept.size());
  for (auto& k : kept) out.push_back(std::move(k.info));
  return out;
}

CaptureResult<std::vector<WindowInfo>> Capture::windows() const {
  auto content = shareable_content();
  if (!content) return tl::unexpected(content.error());
  return window_infos(*content);
}

CaptureResult<Grab> Capture::window(std::uint32_t window_id, bool cursor) const {
  auto content = shareable_content();
  if (!content) return tl::unexpected(content.error());
  // Searches the whole content, not the pickable list, so a window that window_infos leaves out,
  // such as a small one, can still be grabbed by its id.
  auto it = std::find_if(content->windows.begin(), content->windows.end(),
                         [&](const platform::Window& w) { return w.id == window_id; });
  // A minimised or unmapped window has no pixels to give: what lies beneath it is not its image.
  if (it == content->windows.end() || !it->on_screen) return tl::unexpected(CaptureError::no_window());
  const platform::Window window = *it;
  return await_reply<Grab>(limit_,
                           [&](Completion<Grab> done) { source_.grab_window(window, cursor, std::move(done)); });
}

CaptureResult<WindowInfo> Capture::frontmost_window() const {
  auto front = await_reply<platform::Frontmost>(
      limit_, [&](Completion<platform::Frontmost> done) { source_.frontmost(std::move(done)); });
  if (!front) return tl::unexpected(front.error());
  if (!front->pid && !front->window) return tl::unexpected(CaptureError::no_window());
  // A second query after the first answer, so the windows may have changed in between.
  auto listed = windows();
  if (!listed) return tl::unexpected(listed.error());
  // The list runs from the top down, so the first match is the application's topmost window. A
  // negative process id counts as none and leads to the comparison by window id.
  for (const WindowInfo& w : *listed) {
    // The application is known by its process id; a window that names no process is matched itself.
    if (front->pid && *front->pid >= 0 ? w.pid == *front->pid : front->window == w.id) return w;
  }
  // Also reached when this program itself is in front, because the list leaves out its own
  // windows.
  return tl::unexpected(CaptureError::no_window());
}

}  // namespace dornak::capture
