// The one builder of Dornak's floating windows: the selection overlay, the pinned images, the
// thumbnail, and the recording's frame and bar. Each is frameless, kept above and shown on every
// workspace, and none is an application window of the task bar or the pager: only the regular
// windows (editor, welcome, settings, permission) stand for the program there.
//
// Pure: the options the shell builds each window with. Rectangles are in global points.
#pragma once

#include "capture/types.h"
#include "shell/shell.h"

namespace dornak::windows {

// The overlay over one display: opaque (its page covers every pixel with the frozen screen), shown
// once its page is ready and drawing that page's fresh frame first.
shell::WindowOptions overlay_options(const capture::Rect& display);
// A pinned image: transparent, with a shadow, taking the focus when it appears.
shell::WindowOptions pin_options(const capture::Rect& rect);
// The thumbnail card: transparent with rounded corners, shown without taking the focus (a click
// gives it the focus, and losing it again may close the card).
shell::WindowOptions thumbnail_options(const capture::Rect& rect);
// The frame around a recorded area: it leaves `cutout` (relative to the window) out of its shape,
// never takes the focus and lets every click through.
shell::WindowOptions recording_frame_options(const capture::Rect& frame, const geometry::Rect& cutout);
// The recording's control bar: a pill 4 points inside its window's edges.
shell::WindowOptions recording_bar_options(const capture::Rect& bar);

}  // namespace dornak::windows
