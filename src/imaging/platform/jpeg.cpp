// JPEG through libjpeg-turbo's TurboJPEG interface; the resolution lives in the JFIF header.
#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string_view>

#include "imaging/platform/codecs.h"

namespace dornak::imaging::platform {

namespace {

struct TjHandle {
  tjhandle handle;
  explicit TjHandle(tjhandle h) : handle(h) {}
  ~TjHandle() {
    if (handle) tjDestroy(handle);
  }
  TjHandle(const TjHandle&) = delete;
  TjHandle& operator=(const TjHandle&) = delete;
};

// The JFIF APP0 segment right after the start of image: "JFIF\0", version, unit, densities.
constexpr std::size_t kUnitOffset = 13;

bool has_jfif_header(std::span<const std::uint8_t> b) {
  return b.size() >= 18 && b[0] == 0xff && b[1] == 0xd8 && b[2] == 0xff && b[3] == 0xe0 &&
         std::memcmp(&b[6], "JFIF\0", 5) == 0;
}

std::optional<double> jfif_dpi(std::span<const std::uint8_t> b) {
  if (!has_jfif_header(b)) return std::nullopt;
  const std::uint8_t unit = b[kUnitOffset];
  const double x = double(b[kUnitOffset + 1] << 8 | b[kUnitOffset + 2]);
  if (unit == 1) return x;
  if (unit == 2) return x * 2.54;
  return std::nullopt;  // an aspect ratio only
}

}  // namespace

bool is_jpeg(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= 3 && bytes[0] == 0xff && bytes[1] == 0xd8 && bytes[2] == 0xff;
}

ImageResult<Decoded> decode_jpeg(std::span<const std::uint8_t> bytes) {
  TjHandle tj(tjInitDecompress());
  if (!tj.handle) return tl::unexpected(ImageError::Decoding);
  int width = 0, height = 0, subsampling = 0, colourspace = 0;
  if (tjDecompressHeader3(tj.handle, bytes.data(), static_cast<unsigned long>(bytes.size()), &width, &height,
                          &subsampling, &colourspace) != 0 &&
      tjGetErrorCode(tj.handle) != TJERR_WARNING) {
    return tl::unexpected(ImageError::Decoding);
  }
  if (width <= 0 || height <= 0) return tl::unexpected(ImageError::Decoding);
  if (!decodable_size(std::uint32_t(width), std::uint32_t(height))) {
    return tl::unexpected(ImageError::TooLarge);
  }
  std::vector<std::uint8_t> rgba(std::size_t(width) * std::size_t(height) * 4);
  // A file with only a warning (stray bytes before a marker, as many cameras write) is read as
  // other viewers read it; a file that stops early is refused, not shown half grey.
  if (tjDecompress2(tj.handle, bytes.data(), static_cast<unsigned long>(bytes.size()), rgba.data(), width, 0, height,
                    TJPF_RGBA, 0) != 0) {
    const bool warning = tjGetErrorCode(tj.handle) == TJERR_WARNING;
    const std::string_view message = tjGetErrorStr2(tj.handle);
    if (!warning || message.find("Premature end") != std::string_view::npos) {
      return tl::unexpected(ImageError::Decoding);
    }
  }
  Decoded out;
  out.image = Image::from_rgba(std::uint32_t(width), std::uint32_t(height), std::move(rgba));
  const auto dpi = jfif_dpi(bytes);
  out.scale = dpi ? scale_from_dpi(*dpi) : 1;
  return out;
}

ImageResult<Bytes> encode_jpeg(const Image& image, double scale, int quality) {
  if (image.empty()) return tl::unexpected(ImageError::Encoding);
  TjHandle tj(tjInitCompress());
  if (!tj.handle) return tl::unexpected(ImageError::Encoding);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  const int rc = tjCompress2(tj.handle, image.bytes().data(), int(image.width()), 0, int(image.height()), TJPF_RGBA,
                             &buffer, &size, TJSAMP_420, quality, TJFLAG_ACCURATEDCT);
  std::unique_ptr<unsigned char, void (*)(unsigned char*)> owned(buffer, [](unsigned char* p) { tjFree(p); });
  if (rc != 0 || !buffer) return tl::unexpected(ImageError::Encoding);
  Bytes out(buffer, buffer + size);
  if (!has_jfif_header(out)) return tl::unexpected(ImageError::Encoding);
  // TurboJPEG writes density 1:1 without a unit; state 72 × scale dots per inch instead.
  const auto dpi = std::uint16_t(std::lround(std::clamp(72.0 * scale, 1.0, 65535.0)));
  out[kUnitOffset] = 1;
  out[kUnitOffset + 1] = out[kUnitOffset + 3] = std::uint8_t(dpi >> 8);
  out[kUnitOffset + 2] = out[kUnitOffset + 4] = std::uint8_t(dpi);
  return out;
}

}  // namespace dornak::imaging::platform
