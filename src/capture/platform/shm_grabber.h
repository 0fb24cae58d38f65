// Grabbing root-window pixels over MIT-SHM on an XCB connection of the grabber's own.
//
// One shared-memory segment is kept and grown when a larger area is asked for, since the first
// grab into a fresh segment pays for its page faults; its owner gives it back once grabs stop. Without MIT-SHM (a
// remote display) the grabber falls back to plain GetImage. Recording calls `grab` once per frame
// from its own thread; one grabber is for one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "capture/error.h"
#include "imaging/image.h"

struct xcb_connection_t;

namespace dornak::capture::platform {

// Pixels as the server sends them for a 24/32-bit TrueColor screen: B G R X bytes, 4 per pixel.
// Valid until the grabber's next grab or its end.
struct FrameView {
  std::uint8_t* data = nullptr;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t stride = 0;  // bytes per row
};

class ShmGrabber {
 public:
  // Opens its own connection to `display_name` (nullptr: $DISPLAY).
  static CaptureResult<std::unique_ptr<ShmGrabber>> open(const char* display_name = nullptr);
  ~ShmGrabber();
  ShmGrabber(const ShmGrabber&) = delete;
  ShmGrabber& operator=(const ShmGrabber&) = delete;

  // The pixels of `rect` in root-window coordinates, which must lie inside the root window.
  // `cursor` draws the current mouse pointer (XFixes) into the frame.
  CaptureResult<FrameView> grab(const imaging::PixelRect& rect, bool cursor = false);
  // The pixels of `rect` written by the server straight into `memory`, shared memory of at least
  // width × height × 4 bytes that `fd` holds from its first byte (imaging::PixelBuffer's shared
  // buffers): no segment of the grabber's and no copy. Fails when the server takes no file
  // descriptors for shared memory (MIT-SHM before 1.2); grab() is the way then.
  CaptureResult<FrameView> grab_into(const imaging::PixelRect& rect, int fd, std::uint8_t* memory);
  // The same through a plain GetImage round trip (for comparison and as the fallback).
  CaptureResult<FrameView> grab_without_shm(const imaging::PixelRect& rect, bool cursor = false);

  // Whether the grabber keeps memory for its next grab (its segment, shared memory it grabbed
  // into), and giving that memory back: the next grab pays for fresh pages again.
  bool keeps_memory() const;
  void release_kept();

  bool uses_shm() const;
  // The root window's size in pixels.
  std::uint32_t root_width() const;
  std::uint32_t root_height() const;
  xcb_connection_t* connection() const;

  // Draws the current XFixes cursor image into a frame whose top-left is at `origin` (root pixels).
  void draw_cursor(FrameView frame, std::int64_t origin_x, std::int64_t origin_y);

  struct State;

 private:
  explicit ShmGrabber(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// A connection of its own to an X display and the root window of its screen.
struct XScreen {
  xcb_connection_t* conn = nullptr;  // the caller disconnects it, also after a failure
  std::uint32_t root = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t depth = 0;
};
// Connects to `display_name` (nullptr: $DISPLAY); `System` when that fails.
CaptureResult<XScreen> connect_screen(const char* display_name, xcb_connection_t** conn);

// A B G R X frame as an opaque RGBA image (copies the pixels), in shared memory when `shared`
// (imaging::PixelBuffer::allocate_shared).
imaging::Image image_from_frame(const FrameView& frame, bool shared = false);
// A frame of grab_into, which lies in `pixels` from their first byte, made an opaque RGBA image
// where it lies.
imaging::Image image_in_place(const FrameView& frame, imaging::PixelBuffer pixels);

}  // namespace dornak::capture::platform
