#include "actions/session.h"

namespace dornak::actions {

std::optional<std::chrono::steady_clock::duration> Session::recording_elapsed() const {
  std::optional<std::chrono::steady_clock::time_point> started;
  recording.with([&](const std::optional<RecordingState>& state) {
    if (state) {
      if (const auto* running = std::get_if<RecordingRunning>(&*state)) started = running->started;
    }
  });
  if (!started) return std::nullopt;
  return std::chrono::steady_clock::now() - *started;
}

}  // namespace dornak::actions
