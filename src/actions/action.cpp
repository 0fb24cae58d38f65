/*
 * Maps actions to text ids and back through one table indexed by the enum's value.
 */
#include "actions/action.h"

namespace dornak::actions {
namespace {

// Position is the value: "record-area" is entry 7 because RecordArea is 7. An entry left out would
// still compile and leave an empty id at the end.
constexpr std::array<std::string_view, kActionCount> kIds = {
    "capture-fullscreen",  "capture-area",       "capture-area-t3",
    "capture-repeat-area", "capture-any-window", "capture-active-window",
    "recognize-text",      "record-area",        "record-fullscreen",
    "record-cancel",       "show-app",           "load-clipboard",
    "open-file",           "settings",           "updates",
};

}  // namespace

std::string_view id(Action action) {
  const auto index = static_cast<std::size_t>(action);
  // A value cast from outside the enum, such as 15, gets an empty id.
  return index < kIds.size() ? kIds[index] : std::string_view{};
}

std::optional<Action> from_id(std::string_view text) {
  for (std::size_t i = 0; i < kIds.size(); ++i) {
    if (kIds[i] == text) return static_cast<Action>(i);
  }
  return std::nullopt;
}

}  // namespace dornak::actions
