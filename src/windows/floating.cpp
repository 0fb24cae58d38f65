// The floating windows' options, from one base.
#include "windows/floating.h"

#include <string>

namespace dornak::windows {
namespace {

// What every floating window shares.
shell::WindowOptions floating(std::string title, const capture::Rect& rect, shell::WindowKind kind) {
  shell::WindowOptions options;
  options.title = std::move(title);
  options.size = {rect.width, rect.height};
  options.position = geometry::Point{rect.x, rect.y};
  options.kind = kind;
  options.decorations = false;
  options.always_on_top = true;
  options.all_workspaces = true;
  options.skip_taskbar = true;
  return options;
}

}  // namespace

shell::WindowOptions overlay_options(const capture::Rect& display) {
  // A window of its own kind: it takes the keyboard (Esc ends it) and is lifted above the panels
  // once built.
  shell::WindowOptions options = floating("Auswahl", display, shell::WindowKind::Normal);
  options.always_on_top = false;
  options.resizable = false;
  options.minimizable = false;
  options.maximizable = false;
  // Opaque: the page covers every pixel with the frozen image, and a window with an alpha channel
  // took hundreds of milliseconds longer to appear (0.4-0.8 s on a 5K screen under Xvfb, 0.1-0.3 s
  // at 1920x1080).
  options.transparent = false;
  options.hidden = true;
  // Shown once its page is ready, it draws its first frame with that page's fresh content.
  options.paint_after_page = true;
  return options;
}

shell::WindowOptions pin_options(const capture::Rect& rect) {
  shell::WindowOptions options = floating("Pin", rect, shell::WindowKind::Utility);
  options.transparent = true;
  return options;
}

shell::WindowOptions thumbnail_options(const capture::Rect& rect) {
  shell::WindowOptions options = floating("Vorschau", rect, shell::WindowKind::Utility);
  options.resizable = false;
  options.transparent = true;
  options.painted = shell::PaintedShape{0, 10};
  options.focus_on_show = false;
  options.hidden = true;
  return options;
}

shell::WindowOptions recording_frame_options(const capture::Rect& frame, const geometry::Rect& cutout) {
  shell::WindowOptions options = floating("Aufnahmebereich", frame, shell::WindowKind::Notification);
  options.resizable = false;
  options.transparent = true;
  options.focusable = false;
  options.click_through = true;
  options.cutout = cutout;
  return options;
}

shell::WindowOptions recording_bar_options(const capture::Rect& bar) {
  shell::WindowOptions options = floating("Bildschirmaufnahme", bar, shell::WindowKind::Utility);
  options.resizable = false;
  options.transparent = true;
  // The bar is a pill 4 points inside every edge of its window.
  options.painted = shell::PaintedShape{4, (bar.height - 8) / 2};
  return options;
}

}  // namespace dornak::windows
