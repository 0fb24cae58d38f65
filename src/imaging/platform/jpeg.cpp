// JPEG through libjpeg-turbo: decoded with its libjpeg interface (which tells when the data runs
// out), encoded with TurboJPEG; the resolution lives in the JFIF header.
//
// The libjpeg headers need <cstdio> first.
#include <cstdio>
// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on
#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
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

namespace {

// libjpeg's errors end in a longjmp back to the call that began the work; its warnings tell when
// the coded data ran out before the image did.
struct JpegErrors {
  jpeg_error_mgr base;
  std::jmp_buf jump;
};

[[noreturn]] void on_jpeg_error(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->jump, 1); }

// A file that stops early, or whose coded data ends at a marker before the image is whole, is
// refused the moment it runs out, before the rest of a declared size is made up in grey: a few
// bytes cannot stand for gigabytes of pixels. Data that ends in the last row of blocks is read as
// other viewers read it, and so is every other warning (stray bytes before a marker, as many
// cameras write).
void on_jpeg_message(j_common_ptr info, int level) {
  if (level >= 0) return;  // traces
  const int code = info->err->msg_code;
  if (code != JWRN_JPEG_EOF && code != JWRN_HIT_MARKER) return;
  const auto* decoder = reinterpret_cast<j_decompress_ptr>(info);
  if (decoder->input_iMCU_row + 1 >= decoder->total_iMCU_rows) return;
  on_jpeg_error(info);
}

// One decompression; the functions that call libjpeg keep nothing that needs a destructor, as
// libjpeg's errors leave them by longjmp.
class JpegReader {
 public:
  JpegReader() {
    info_.err = jpeg_std_error(&errors_.base);
    errors_.base.error_exit = on_jpeg_error;
    errors_.base.emit_message = on_jpeg_message;
    jpeg_create_decompress(&info_);
  }
  ~JpegReader() { jpeg_destroy_decompress(&info_); }
  JpegReader(const JpegReader&) = delete;
  JpegReader& operator=(const JpegReader&) = delete;

  // Reads the header; false when it cannot be read.
  bool header(std::span<const std::uint8_t> bytes) {
    if (setjmp(errors_.jump) != 0) return false;
    jpeg_mem_src(&info_, bytes.data(), static_cast<unsigned long>(bytes.size()));
    if (jpeg_read_header(&info_, TRUE) != JPEG_HEADER_OK) return false;
    info_.out_color_space = JCS_EXT_RGBA;
    return true;
  }
  std::uint32_t width() const { return info_.image_width; }
  std::uint32_t height() const { return info_.image_height; }

  // Decodes into `rgba` (width × height × 4 bytes); false when the data is damaged or ends early.
  bool read(std::uint8_t* rgba) {
    if (setjmp(errors_.jump) != 0) return false;
    if (!jpeg_start_decompress(&info_)) return false;
    if (info_.output_width != info_.image_width || info_.output_height != info_.image_height ||
        info_.output_components != 4) {
      return false;
    }
    const std::size_t stride = std::size_t(info_.output_width) * 4;
    while (info_.output_scanline < info_.output_height) {
      JSAMPROW row = rgba + std::size_t(info_.output_scanline) * stride;
      if (jpeg_read_scanlines(&info_, &row, 1) != 1) return false;
    }
    jpeg_finish_decompress(&info_);
    return true;
  }

 private:
  jpeg_decompress_struct info_{};
  JpegErrors errors_{};
};

}  // namespace

ImageResult<Decoded> decode_jpeg(std::span<const std::uint8_t> bytes) {
  JpegReader reader;
  if (!reader.header(bytes)) return tl::unexpected(ImageError::Decoding);
  const std::uint32_t width = reader.width(), height = reader.height();
  if (width == 0 || height == 0) return tl::unexpected(ImageError::Decoding);
  if (!decodable_size(width, height)) return tl::unexpected(ImageError::TooLarge);
  // Not cleared first: only the rows the data really covers are ever touched.
  PixelBuffer rgba = PixelBuffer::allocate(std::size_t(width) * height * 4);
  if (!reader.read(rgba.data())) return tl::unexpected(ImageError::Decoding);
  Decoded out;
  out.image = Image::from_pixels(width, height, std::move(rgba));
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
