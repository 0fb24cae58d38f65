// The recording stream on this machine: frames of the area grabbed on a thread of their own at up
// to 30 a second, and an encoder thread that turns them into the film; the system's part (the
// grabs and the film file) is `platform::RecordingSystem`.
//
// The backend finds the display, cuts the area to it, sizes the film and builds the stream; the
// stream's bookkeeping (the pace, the frame buffers, the counters) is in recording_frames.cpp.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "capture/platform/recording_system.h"
#include "capture/recording.h"

namespace dornak::capture {

// Counters of one recording, for the benchmark.
struct RecordingStats {
  std::atomic<std::int64_t> frames_grabbed{0};
  std::atomic<std::int64_t> frames_dropped{0};  // no picture was free: the encoder lagged
  std::atomic<std::int64_t> ticks_missed{0};    // grabbing and converting overran a tick by half a frame
  std::atomic<std::int64_t> frames_written{0};
  std::atomic<std::int64_t> grab_nanoseconds{0};     // the grab thread: grabs
  std::atomic<std::int64_t> convert_nanoseconds{0};  // the grab thread: conversions
  std::atomic<std::int64_t> encode_nanoseconds{0};   // the encoder thread's busy time: the two below
  std::atomic<std::int64_t> h264_nanoseconds{0};
  std::atomic<std::int64_t> write_nanoseconds{0};
  std::atomic<int> frames_per_second{0};  // the grab rate in the end: the chosen one, or lower
  std::atomic<int> width{0};
  std::atomic<int> height{0};
};

struct RecordingOptions {
  bool encode = true;                                 // false: grab only, as the benchmark's reference
  std::optional<platform::EncoderSettings> settings;  // none: the system's settings for the film
  std::shared_ptr<RecordingStats> stats;              // filled while recording, when given
};

std::shared_ptr<RecordingBackend> frame_recording_backend(std::shared_ptr<platform::RecordingSystem> system,
                                                          RecordingOptions options = {});

// The backend on this machine: X11 with MIT-SHM, XFixes and FFmpeg.
std::shared_ptr<RecordingBackend> x11_recording_backend(RecordingOptions options = {});

}  // namespace dornak::capture
