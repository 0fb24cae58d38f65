// The recording member of the capture state: prepared (area and display chosen, frame and bar
// shown) or running (the handle, the file, the start); none while idle.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <variant>

#include "capture/platform/recording.h"
#include "capture/types.h"

namespace dornak::actions {

struct RecordingPrepared {
  capture::Rect area;  // points relative to the display's top-left corner
  std::uint32_t display_id = 0;
};

struct RecordingRunning {
  capture::platform::Recording recording;
  std::filesystem::path path;
  std::chrono::steady_clock::time_point started;
};

using RecordingState = std::variant<RecordingPrepared, RecordingRunning>;

}  // namespace dornak::actions
