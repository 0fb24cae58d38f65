// The recording system on X11: the displays from the X11 source, the area's pixels grabbed over
// MIT-SHM with the XFixes cursor drawn in, and the film written by the FFmpeg encoder.
#pragma once

#include <memory>
#include <string_view>

#include "capture/platform/recording_system.h"

namespace dornak::capture::platform {

inline constexpr std::string_view kNoEncoderText = "Bildschirmaufnahmen brauchen FFmpeg mit dem H.264-Kodierer libx264";
inline constexpr std::string_view kNoX11Text = "Bildschirmaufnahmen brauchen eine X11-Anzeige";

std::shared_ptr<RecordingSystem> x11_recording_system();

// The cores this process may run on (its affinity mask), at least 1.
unsigned usable_cores();

}  // namespace dornak::capture::platform
