// The codecs behind images.h, one file each (internal to the imaging module).
#pragma once

#include <optional>
#include <span>

#include "imaging/platform/images.h"

namespace dornak::imaging::platform {

bool is_png(std::span<const std::uint8_t> bytes);
bool is_jpeg(std::span<const std::uint8_t> bytes);
bool is_tiff(std::span<const std::uint8_t> bytes);

ImageResult<Decoded> decode_png(std::span<const std::uint8_t> bytes);
ImageResult<Decoded> decode_jpeg(std::span<const std::uint8_t> bytes);
ImageResult<Decoded> decode_tiff(std::span<const std::uint8_t> bytes);
// Other formats, through gdk-pixbuf's loaders (no resolution: scale 1).
ImageResult<Decoded> decode_other(std::span<const std::uint8_t> bytes);

// The horizontal resolution a file states, in dots per inch.
std::optional<double> png_resolution_dpi(std::span<const std::uint8_t> bytes);

}  // namespace dornak::imaging::platform
