// The seam under every still capture: what the display server knows (displays, windows, the
// pointer, the active window) and its pixels. The X11 implementation is x11_source.h, the fake for
// tests fake_source.h; capture.h builds the capture operations on top of it.
//
// Every call answers through a completion, from any thread, and possibly late or never: the
// callers wait with the time limits of channel.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "capture/channel.h"
#include "capture/types.h"
#include "imaging/image.h"

namespace dornak::capture::platform {

// One display (a RandR monitor).
struct Display {
  std::uint32_t id = 0;       // stable while the monitor exists (its name atom on X11)
  Rect frame;                 // global points
  double scale = 1;           // pixels per point
  imaging::PixelRect pixels;  // the same area in root-window pixels
  std::string name;           // "DP-1", "screen", …
  bool operator==(const Display&) const = default;
};

// The application a window belongs to.
struct Owner {
  std::int64_t pid = -1;  // _NET_WM_PID, -1 when the window does not say
  std::string app;        // WM_CLASS class, else its instance name
  bool ours = false;      // a window of Dornak itself (our process id or our WM_CLASS)
  bool operator==(const Owner&) const = default;
};

// One top-level window as the display server describes it.
struct Window {
  std::uint32_t id = 0;
  Rect frame;                  // global points, decorations included
  bool on_screen = false;      // mapped, viewable and not minimised
  int layer = 0;               // 0 for ordinary application windows; docks, panels, menus,
                               // tooltips, notifications and desktops are on other layers
  std::optional<Owner> owner;  // none when nothing names the owning application
  std::string title;
  std::uint32_t frame_window = 0;  // X11: the top-level window that holds it (its frame under a
                                   // window manager); 0 when unknown
  bool operator==(const Window&) const = default;
};

// What can be captured, asked afresh for every operation.
struct Content {
  std::vector<Display> displays;       // in the server's order, the primary first
  std::vector<Window> windows;         // in no particular order
  std::vector<std::uint32_t> z_order;  // on-screen top-level windows, front to back
};

// A captured image and its pixels per point.
struct Grab {
  imaging::Image image;
  double scale = 1;
};

// The application in front: the active window and its owner's process id (either may be unknown).
struct Frontmost {
  std::optional<std::uint32_t> window;
  std::optional<std::int64_t> pid;
};

class Source {
 public:
  virtual ~Source() = default;

  virtual void content(Completion<Content> done) = 0;
  // The whole display, leaving out Dornak's own windows; `cursor` draws the mouse pointer in. The
  // image lies in shared memory where it can (imaging::Image::shared_fd).
  virtual void grab_display(const Display& display, bool cursor, Completion<Grab> done) = 0;
  // The window's frame as it shows on the screen.
  virtual void grab_window(const Window& window, bool cursor, Completion<Grab> done) = 0;
  // The mouse position in global points.
  virtual void pointer(Completion<Point> done) = 0;
  virtual void frontmost(Completion<Frontmost> done) = 0;
};

}  // namespace dornak::capture::platform
