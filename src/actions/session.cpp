/*
 * Reads the shared recording state under its lock to tell how long a recording has run.
 */
#include "actions/session.h"

namespace dornak::actions {

std::optional<std::chrono::steady_clock::duration> Session::recording_elapsed() const {
  return recording.with(
      [](const std::optional<RecordingState>& state) -> std::optional<std::chrono::steady_clock::duration> {
        if (!state) return std::nullopt;
        // A recording in another state than running yields none too.
        if (const auto* running = std::get_if<RecordingRunning>(&*state)) return running->elapsed();
        return std::nullopt;
      });
}

}  // namespace dornak::actions
