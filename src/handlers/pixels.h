// The pixels that each window's page may take straight from shared memory (the shell's pixel
// road), in place of the PNG of "shot_png": an overlay window its own frozen display image, a pin
// window its image, every other window (the editor among them) the current shot.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/result.h"
#include "shell/shell.h"

namespace dornak::handlers {

inline constexpr std::string_view kNotYoursText = "Bild {} gehört nicht zu diesem Fenster";

Result<shell::SharedPixels> page_pixels(const shell::App& app, std::string_view label, std::uint32_t shot_id);

// Gives the shell `page_pixels` as its pixel source.
void share_pixels(const shell::App& app);

}  // namespace dornak::handlers
