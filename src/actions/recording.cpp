// The recording flow.
#include "actions/recording.h"

#include <algorithm>

#include "actions/actions.h"

namespace dornak::actions {
namespace {
constexpr const char* kNotYet = "Die Bildschirmaufnahme ist in dieser Version noch nicht eingebaut";
}

RecordingGeometry recording_geometry(const capture::Rect& display, const capture::Rect& area) {
  const double gx = display.x + area.x;
  const double gy = display.y + area.y;
  const double right = display.x + display.width;
  const double bottom = display.y + display.height;

  const double left = std::max(gx - kFrameMargin, display.x);
  const double top = std::max(gy - kFrameMargin, display.y);
  const double frame_right = std::min(gx + area.width + kFrameMargin, right);
  const double frame_bottom = std::min(gy + area.height + kFrameMargin, bottom);

  // The right limit first: on a display narrower than the bar the left edge wins.
  const double centred = gx + (area.width - kBarWidth) / 2;
  const double x = std::max(std::min(centred, right - kBarWidth), display.x);
  double y = 0;
  if (gy + area.height + 16 + kBarHeight <= bottom) {
    y = gy + area.height + 16;
  } else if (gy - 64 >= display.y) {
    y = gy - 64;
  } else {
    y = gy + area.height - 60;
  }
  return {{left, top, frame_right - left, frame_bottom - top}, {x, y, kBarWidth, kBarHeight}};
}

shell::WindowOptions recording_frame_options(const capture::Rect& frame) {
  shell::WindowOptions options;
  options.title = "Aufnahmebereich";
  options.size = {frame.width, frame.height};
  options.position = shell::Position{frame.x, frame.y};
  options.decorations = false;
  options.resizable = false;
  options.transparent = true;
  options.always_on_top = true;
  options.all_workspaces = true;
  options.focusable = false;
  options.click_through = true;
  return options;
}

shell::WindowOptions recording_bar_options(const capture::Rect& bar) {
  shell::WindowOptions options;
  options.title = "Bildschirmaufnahme";
  options.size = {bar.width, bar.height};
  options.position = shell::Position{bar.x, bar.y};
  options.decorations = false;
  options.resizable = false;
  options.transparent = true;
  options.always_on_top = true;
  options.all_workspaces = true;
  return options;
}

void toggle_recording(const shell::App& app, bool fullscreen, std::uint32_t) {
  if (fullscreen) in_background(app, with_screen_access(app, [app] { return prepare_fullscreen_recording(app); }));
}
Result<void> prepare_recording(const shell::App&, std::uint32_t, const capture::Rect&, const capture::Rect&) {
  return fail(kNotYet);
}
Result<void> prepare_fullscreen_recording(const shell::App&) { return fail(kNotYet); }
Result<void> begin_recording(const shell::App&) { return fail(kNotYet); }
Result<void> stop_recording(const shell::App&) { return fail(kNotYet); }
Result<void> cancel_recording(const shell::App&) { return {}; }
void finish_recording_for_exit(const shell::App&) {}

}  // namespace dornak::actions
