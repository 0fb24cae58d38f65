// The labels of Dornak's windows: the one list the core uses, checked against the contract that
// the page's router reads too (contract/bridge.json, "windowLabels").
#pragma once

#include <array>
#include <string_view>

namespace dornak::config {

inline constexpr std::string_view kEditor = "editor";
inline constexpr std::string_view kWelcome = "welcome";
inline constexpr std::string_view kSettings = "settings";
inline constexpr std::string_view kPermission = "permission";
inline constexpr std::string_view kThumbnail = "thumbnail";
inline constexpr std::string_view kRecordingBar = "recording-bar";
inline constexpr std::string_view kRecordingFrame = "recording-frame";
// Followed by a display id ("overlay-1") or a shot id ("pin-7") in decimal.
inline constexpr std::string_view kOverlayPrefix = "overlay-";
inline constexpr std::string_view kPinPrefix = "pin-";

inline constexpr std::array<std::string_view, 7> kFixedLabels{kEditor,    kWelcome,      kSettings,      kPermission,
                                                              kThumbnail, kRecordingBar, kRecordingFrame};
inline constexpr std::array<std::string_view, 2> kLabelPrefixes{kOverlayPrefix, kPinPrefix};

}  // namespace dornak::config
