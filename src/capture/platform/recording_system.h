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

#include "capture/error.h"
#include "capture/platform/source.h"
#include "core/result.h"
#include "imaging/image.h"

namespace dornak::capture::platform {

struct EncoderSettings {
  std::string preset = "veryfast";  // libx264 preset
  int threads = 0;                  // libx264 threads, 0 for its own choice
  int scale_threads = 1;            // bands of rows converted side by side
  int crf = 23;
  int frames_per_second = 30;  // the grab rate, at most 30
};

// Grabs of one screen's pixels, from one thread at a time.
class FrameGrabber {
 public:
  virtual ~FrameGrabber() = default;
  // Copies the pixels of `rect` (root-window pixels, inside the screen) with the pointer drawn in
  // into `into`: B G R X bytes, `rect.width * 4` bytes a row.
  virtual CaptureResult<void> grab(const imaging::PixelRect& rect, std::uint8_t* into) = 0;
};

// The film file, written from one thread.
class FilmEncoder {
 public:
  virtual ~FilmEncoder() = default;
  // Converts one BGRA frame (scaled to the film's size when it differs) and encodes it.
  // `captured` is the frame's grab time measured from the recording's first frame.
  virtual Result<void> write(const std::uint8_t* bgra, int stride, int source_width, int source_height,
                             std::chrono::microseconds captured) = 0;
  // Drains the encoder and completes the file. Called once.
  virtual Result<void> finish() = 0;
  // Time spent converting pixels, for the benchmark.
  virtual std::chrono::steady_clock::duration scale_time() const = 0;
};

class RecordingSystem {
 public:
  virtual ~RecordingSystem() = default;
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
