// The recording member of the capture state: prepared (area and display chosen, frame and bar
// shown), starting (the engine is being started for that area) or running (the handle, the file,
// the start); none while idle.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <variant>

#include "capture/recording.h"
#include "capture/types.h"

namespace dornak::actions {

struct RecordingPrepared {
  capture::Rect area;  // points relative to the display's top-left corner
  std::uint32_t display_id = 0;
  capture::Rect frame_cutout;  // the frame window's cut-out once the recording runs
};

// Between "start" and the engine's answer (up to 10 s). Another start finds this and does
// nothing; a cancel sets the state to none, and the begin that is under way then stops whatever
// the engine gives it and removes the file.
struct RecordingStarting {
  capture::Rect area;
  std::uint32_t display_id = 0;
  std::uint64_t attempt = 0;  // tells the begin that set it whether the state is still its own
};

struct RecordingRunning {
  capture::Recording recording;
  std::filesystem::path path;
  std::chrono::steady_clock::time_point started;
  // The clock `started` was read from (the engine's); none: the machine's monotonic clock.
  const Clock* clock = nullptr;
  std::uint64_t attempt = 0;

  std::chrono::steady_clock::duration elapsed() const {
    const auto now = (clock ? *clock : monotonic_clock()).now();
    return now - started;
  }
};

using RecordingState = std::variant<RecordingPrepared, RecordingStarting, RecordingRunning>;

// What the status-bar menu and the toggle tell apart. A starting recording counts as prepared:
// the user has pressed start, but nothing is being recorded yet.
enum class RecordingPhase { None, Prepared, Running };

inline RecordingPhase recording_phase(const std::optional<RecordingState>& state) {
  if (!state) return RecordingPhase::None;
  return std::holds_alternative<RecordingRunning>(*state) ? RecordingPhase::Running : RecordingPhase::Prepared;
}

}  // namespace dornak::actions
