// What a recording needs from the system: where the displays are, the pixels of an area of the
// screen, and a film file that takes frames. The frame pipeline above (capture/recording_frames.h)
// drives these; the X11 implementation is in recording_x11.h, the FFmpeg film in
// recording_encoder.h.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "capture/channel.h"
#include "capture/error.h"
#include "capture/platform/shm_grabber.h"
#include "capture/platform/source.h"
#include "core/result.h"
#include "imaging/image.h"

namespace dornak::capture::platform {

struct EncoderSettings {
  std::string preset = "veryfast";  // libx264 preset
  int threads = 0;                  // libx264 threads, 0 for its own choice
  bool sliced_threads = false;      // libx264 threads on slices of one frame, not on several frames
  int scale_threads = 1;            // bands of rows converted side by side
  int crf = 23;
  int frames_per_second = 30;  // the grab rate, at most 30
};

// Grabs of one screen's pixels, from one thread at a time.
class FrameGrabber {
 public:
  virtual ~FrameGrabber() = default;
  // The pixels of `rect` (root-window pixels, inside the screen) with the pointer drawn in; valid
  // until the next grab.
  virtual CaptureResult<FrameView> grab(const imaging::PixelRect& rect) = 0;
};

// Where the film's time went, for the benchmark.
struct FilmTimes {
  std::chrono::steady_clock::duration convert{};  // BGRA to the film's pixel format
  std::chrono::steady_clock::duration encode{};   // H.264
  std::chrono::steady_clock::duration write{};    // into the MP4 file
};

// The film file. Frames go in two steps: `convert` turns a grab into a picture in the film's own
// pixel format (in memory of the caller's, `picture_bytes` long), `write` encodes it. Each step is
// called from one thread, the two from different ones, so that a frame's conversion overlaps the
// encoding of the one before.
class FilmEncoder {
 public:
  virtual ~FilmEncoder() = default;
  virtual std::size_t picture_bytes() const = 0;
  // Converts a grab (scaled to the film's size when it differs) into `picture`.
  virtual Result<void> convert(const FrameView& frame, std::uint8_t* picture) = 0;
  // Encodes a converted picture, which the caller may reuse once this returns. `captured` is the
  // frame's grab time measured from the recording's first frame; a frame not later than the one
  // before it is moved one tick on.
  virtual Result<void> write(const std::uint8_t* picture, std::chrono::microseconds captured) = 0;
  // Drains the encoder and completes the file. Called once.
  virtual Result<void> finish() = 0;
  virtual FilmTimes times() const = 0;
};

class RecordingSystem {
 public:
  virtual ~RecordingSystem() = default;
  // The clock of the frames' times and the grab pace; tests give a virtual one.
  virtual const Clock& clock() const { return monotonic_clock(); }
  // The text of `Unsupported` when recording cannot work here at all (with `encoding` false:
  // when grabbing alone cannot).
  virtual std::optional<std::string> unsupported(bool encoding) = 0;
  // The still-capture source that lists the displays.
  virtual CaptureResult<std::unique_ptr<Source>> source() = 0;
  virtual CaptureResult<std::unique_ptr<FrameGrabber>> grabber() = 0;
  // The settings with which a film of this pixel size keeps up on this machine.
  virtual EncoderSettings settings_for(int width, int height) = 0;
  // Creates the film at `path` and writes its header; `width` and `height` are even.
  virtual Result<std::unique_ptr<FilmEncoder>> film(const std::filesystem::path& path, int width, int height,
                                                    const EncoderSettings& settings) = 0;
};

}  // namespace dornak::capture::platform
