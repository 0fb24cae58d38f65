// The user actions: one vocabulary for the menus, the status-bar menu, the hot keys and the
// command "run_action". The numeric values are fixed.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace dornak::actions {

enum class Action : std::uint8_t {
  CaptureFullscreen = 0,
  CaptureArea = 1,
  CaptureAreaT3 = 2,
  CaptureRepeatArea = 3,
  CaptureAnyWindow = 4,
  CaptureActiveWindow = 5,
  RecognizeText = 6,
  RecordArea = 7,
  RecordFullscreen = 8,
  RecordCancel = 9,
  ShowApp = 10,
  LoadClipboard = 11,
  OpenFile = 12,
  Settings = 13,
  Updates = 14,
};

inline constexpr std::size_t kActionCount = 15;

// Every action in value order.
inline constexpr std::array<Action, kActionCount> kAllActions = {
    Action::CaptureFullscreen, Action::CaptureArea,      Action::CaptureAreaT3,
    Action::CaptureRepeatArea, Action::CaptureAnyWindow, Action::CaptureActiveWindow,
    Action::RecognizeText,     Action::RecordArea,       Action::RecordFullscreen,
    Action::RecordCancel,      Action::ShowApp,          Action::LoadClipboard,
    Action::OpenFile,          Action::Settings,         Action::Updates,
};

// The kebab-case id ("capture-fullscreen", …).
std::string_view id(Action action);
// The action of an id; none for anything else (ids are matched exactly).
std::optional<Action> from_id(std::string_view id);

}  // namespace dornak::actions
