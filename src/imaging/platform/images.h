// Encoding and decoding image files (PNG, JPEG, TIFF; other formats through gdk-pixbuf), the
// analysis bitmap and high-quality scaling.
//
// The scale (pixels per point) travels in files as their resolution, 72 × scale dots per inch
// (PNG pHYs, JFIF density, TIFF resolution), and comes back out snapped to 1, 2 or 3.
// Every function is safe to call from any thread and keeps no state.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "imaging/image.h"

namespace dornak::imaging::platform {

using Bytes = std::vector<std::uint8_t>;

struct Decoded {
  Image image;
  double scale = 1;
};

// PNG, JPEG, TIFF and whatever gdk-pixbuf reads; only the first image of a file is read.
// Unreadable, truncated or empty bytes give `Decoding`, images wider or higher than
// kMaxDecodedSide give `TooLarge`.
ImageResult<Decoded> decode(std::span<const std::uint8_t> bytes);

// Whether `decode` reads files with this extension ("png", "webp", …, any case): the own codecs'
// formats, and those of the gdk-pixbuf loaders installed (WebP and HEIC come as loaders).
bool decodes_extension(std::string_view extension);

// PNG (or JPEG at quality 90 when `jpeg`) with the resolution 72 × scale dpi.
// PNG here takes the compact settings: the path for files that are kept (saving).
ImageResult<Bytes> encode(const Image& image, bool jpeg, double scale);

enum class PngSpeed {
  // zlib's default level with adaptive row filters (libpng's defaults), in parallel strips: files
  // that are kept, where size matters more than time (saving).
  Compact,
  // the Sub filter and zlib level 4, in parallel strips: images that live in memory or travel to the
  // page or the clipboard (frozen overlay images, the shot store, copies).
  Fast,
};
ImageResult<Bytes> encode_png(const Image& image, double scale, PngSpeed speed);
ImageResult<Bytes> encode_jpeg(const Image& image, double scale, int quality = 90);
// Uncompressed RGBA TIFF with the resolution, for the clipboard's second representation.
ImageResult<Bytes> encode_tiff(const Image& image, double scale);

// The image as premultiplied RGBA; `Graphics` for an empty image.
ImageResult<Pixels> pixels(const Image& image);

// The image scaled to width × height pixels with a Lanczos filter (area-correct when shrinking);
// a zero size or an empty image gives `Graphics`.
ImageResult<Image> resize(const Image& image, std::uint32_t width, std::uint32_t height);

// 72 × scale dpi snapped back to a scale: within 0.05 of 2 gives 2, of 3 gives 3, else 1.
double scale_from_dpi(double dpi);

}  // namespace dornak::imaging::platform
