// The recording backend on X11: the display's pixel rectangle grabbed over MIT-SHM on a thread
// of its own, the cursor drawn in from XFixes, and the frames handed to the encoder thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "capture/platform/recording.h"
#include "capture/platform/recording_encoder.h"

namespace dornak::capture::platform {

inline constexpr std::string_view kNoEncoderText = "Bildschirmaufnahmen brauchen FFmpeg mit dem H.264-Kodierer libx264";
inline constexpr std::string_view kNoX11Text = "Bildschirmaufnahmen brauchen eine X11-Anzeige";

// Counters of one recording, for the benchmark.
struct RecordingStats {
  std::atomic<std::int64_t> frames_grabbed{0};
  std::atomic<std::int64_t> frames_dropped{0};  // grabbed but no buffer was free: the encoder lagged
  std::atomic<std::int64_t> ticks_missed{0};    // grabbing itself took longer than a frame
  std::atomic<std::int64_t> frames_written{0};
  std::atomic<std::int64_t> grab_nanoseconds{0};
  std::atomic<std::int64_t> encode_nanoseconds{0};  // converting and encoding
  std::atomic<std::int64_t> scale_nanoseconds{0};   // of which converting
  std::atomic<int> frames_per_second{0};            // the grab rate in the end: the chosen one, or lower
  std::atomic<int> width{0};
  std::atomic<int> height{0};
};

struct X11RecordingOptions {
  bool encode = true;                       // false: grab only, as the benchmark's reference
  std::optional<EncoderSettings> settings;  // none: encoder_settings_for the film and the cores
  std::shared_ptr<RecordingStats> stats;    // filled while recording, when given
};

std::shared_ptr<RecordingBackend> x11_recording_backend(X11RecordingOptions options);

// The cores this process may run on (its affinity mask), at least 1.
unsigned usable_cores();

}  // namespace dornak::capture::platform
