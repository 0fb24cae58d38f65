// Pixels that the screen does not show, read on the X11 source's connection: what lies beneath
// Dornak's own windows (the root window's background, the offscreen pixmaps that a compositing
// manager keeps of the windows) and a window's own contents where other windows cover it.
//
// Without a compositing manager the server keeps no window's pixels but those on the screen. A
// window is then redirected offscreen for its capture alone and asked to paint itself again; a
// program that does not repaint (a hung one) gives no contents rather than what covered it.
#pragma once

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "capture/error.h"
#include "capture/platform/shm_grabber.h"
#include "imaging/image.h"

namespace dornak::capture::platform {

// The B G R X pixels of a rectangle of root-window pixels.
struct Patch {
  imaging::PixelRect region;
  std::vector<std::uint8_t> bgrx;

  explicit Patch(const imaging::PixelRect& r) : region(r), bgrx(std::size_t(r.width) * r.height * 4) {}
  FrameView view() { return {bgrx.data(), region.width, region.height, std::size_t(region.width) * 4}; }
};

// Said when a window does not paint itself again within the time given.
inline constexpr std::string_view kNotRepaintedText =
    "Das Fenster hat sich nicht neu gezeichnet; das Programm antwortet vielleicht nicht";

class Offscreen {
 public:
  // Finds out what the server offers (Composite 0.2, Damage); `depth` is the root window's.
  Offscreen(xcb_connection_t* conn, xcb_window_t root, std::uint8_t depth);
  ~Offscreen();
  Offscreen(const Offscreen&) = delete;
  Offscreen& operator=(const Offscreen&) = delete;

  // Whether a compositing manager keeps the mapped top-level window's pixels offscreen (then it
  // keeps every window's).
  bool composited(xcb_window_t top_level);

  // Paints the root window's background into the patch: the wallpaper that a setter publishes
  // (_XROOTPMAP_ID, else ESETROOT_PMAP_ID), tiled from the root's origin as the server tiles it;
  // else, without a compositing manager, what the server paints the root window with, read
  // through a window of ours that shows its parent's background offscreen. False when neither
  // can be had.
  bool paint_root_background(Patch& patch, bool composited);

  // Paints the part of the top-level window at `window_px` (root pixels) that lies in the patch,
  // from the pixmap in which a compositing manager keeps it; false when there is none.
  bool paint_window(xcb_window_t top_level, const imaging::PixelRect& window_px, Patch& patch);

  // All of the top-level window at `window_px` as the program that owns `client` (the window
  // inside it, or the same one) paints it now: from the compositing manager's pixmap, or else
  // redirected offscreen and asked to paint itself again within `limit`. kNotRepaintedText when
  // it does not, `System` when the server offers neither way.
  CaptureResult<Patch> window_contents(xcb_window_t top_level, xcb_window_t client, const imaging::PixelRect& window_px,
                                       std::chrono::milliseconds limit);

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace dornak::capture::platform
