// The capture source on X11 through XCB, on connections of its own (never GDK's or Xlib's).
//
// Displays are RandR monitors; the window list is the window manager's stacking list
// (_NET_CLIENT_LIST_STACKING) or, without a window manager, the root window's children. Every reply
// is checked: a window that vanishes halfway through a query is left out or becomes an error value,
// never an exit. Requests are served one at a time on a thread of the source's own, so a stuck
// server makes callers time out instead of hanging them.
//
// The scale is one for all displays, as GTK has it on X11: GDK_SCALE when set to a whole number
// from 1 to 4, else 1.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "capture/platform/source.h"
#include "imaging/image.h"

namespace dornak::capture::platform {

struct X11Options {
  std::string display_name;  // empty: $DISPLAY
  // Dornak's own windows are those of this process and those whose WM_CLASS class is this.
  std::string own_wm_class = "Dornak";
  // How long the grabber keeps its memory for the next grab once grabs stop (as kept shared
  // image buffers are; tests shorten it).
  std::chrono::milliseconds hold_memory = imaging::PixelBuffer::kSharedHold;
};

class X11Source final : public Source {
 public:
  // Connects; `System` when the display cannot be opened.
  static CaptureResult<std::unique_ptr<X11Source>> open(X11Options options = {});
  ~X11Source() override;

  void content(Completion<Content> done) override;
  void grab_display(const Display& display, bool cursor, Completion<Grab> done) override;
  void grab_window(const Window& window, bool cursor, Completion<Grab> done) override;
  void pointer(Completion<Point> done) override;
  void frontmost(Completion<Frontmost> done) override;

  struct State;

 private:
  explicit X11Source(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The scale that GTK uses on X11 for this environment.
double x11_scale_from_environment();

}  // namespace dornak::capture::platform
