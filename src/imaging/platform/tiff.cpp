// TIFF through libtiff over memory: read for what other programs put on the clipboard, written
// as the clipboard's second image representation.
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "imaging/platform/codecs.h"

namespace dornak::imaging::platform {

namespace {

// libtiff reports to standard error by default; its failures become our error values instead.
void silence_libtiff() {
  static std::once_flag once;
  std::call_once(once, [] {
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
  });
}

struct Memory {
  const std::uint8_t* read = nullptr;
  Bytes* written = nullptr;
  std::size_t size = 0;
  std::size_t at = 0;
};

tsize_t mem_read(thandle_t h, tdata_t buf, tsize_t n) {
  auto* m = static_cast<Memory*>(h);
  if (!m->read || n < 0) return 0;
  const std::size_t take = std::min<std::size_t>(std::size_t(n), m->at < m->size ? m->size - m->at : 0);
  std::memcpy(buf, m->read + m->at, take);
  m->at += take;
  return tsize_t(take);
}
tsize_t mem_write(thandle_t h, tdata_t buf, tsize_t n) {
  auto* m = static_cast<Memory*>(h);
  if (!m->written || n < 0) return -1;
  if (m->at + std::size_t(n) > m->written->size()) m->written->resize(m->at + std::size_t(n));
  std::memcpy(m->written->data() + m->at, buf, std::size_t(n));
  m->at += std::size_t(n);
  m->size = std::max(m->size, m->at);
  return n;
}
toff_t mem_seek(thandle_t h, toff_t off, int whence) {
  auto* m = static_cast<Memory*>(h);
  std::int64_t base = whence == SEEK_CUR ? std::int64_t(m->at) : whence == SEEK_END ? std::int64_t(m->size) : 0;
  const std::int64_t to = base + std::int64_t(off);
  if (to < 0) return toff_t(-1);
  m->at = std::size_t(to);
  if (m->written && m->at > m->written->size()) m->written->resize(m->at);
  return toff_t(m->at);
}
int mem_close(thandle_t) { return 0; }
toff_t mem_size(thandle_t h) { return toff_t(static_cast<Memory*>(h)->size); }
int mem_map(thandle_t, tdata_t*, toff_t*) { return 0; }
void mem_unmap(thandle_t, tdata_t, toff_t) {}

struct TiffFile {
  TIFF* tif;
  ~TiffFile() {
    if (tif) TIFFClose(tif);
  }
};

enum class PlainRead { NotPlain, Failed, Read };

// Plain 8-bit RGB or RGBA with unassociated alpha in strips, read as it is stored (exactly, where
// libtiff's general reader would premultiply). NotPlain when the file is laid out otherwise;
// Failed when its data is damaged or ends early, which no other reader mends.
PlainRead read_rgba8(TIFF* tif, std::uint32_t w, std::uint32_t h, std::uint8_t* rgba) {
  std::uint16_t bits = 0, samples = 0, photometric = 0, planar = PLANARCONFIG_CONTIG, extra_count = 0;
  std::uint16_t* extra = nullptr;
  if (TIFFIsTiled(tif) || !TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits) ||
      !TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples) ||
      !TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric)) {
    return PlainRead::NotPlain;
  }
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extra_count, &extra);
  const bool rgb = samples == 3 && extra_count == 0;
  const bool rgba_unassociated = samples == 4 && extra_count == 1 && extra[0] == EXTRASAMPLE_UNASSALPHA;
  if (bits != 8 || photometric != PHOTOMETRIC_RGB || planar != PLANARCONFIG_CONTIG || !(rgb || rgba_unassociated)) {
    return PlainRead::NotPlain;
  }
  if (TIFFScanlineSize64(tif) != tmsize_t(w) * samples) return PlainRead::NotPlain;
  std::vector<std::uint8_t> line(std::size_t(w) * samples);
  for (std::uint32_t y = 0; y < h; ++y) {
    if (TIFFReadScanline(tif, line.data(), y, 0) < 0) return PlainRead::Failed;
    std::uint8_t* out = &rgba[std::size_t(y) * w * 4];
    for (std::uint32_t x = 0; x < w; ++x) {
      std::memcpy(out + x * 4, &line[std::size_t(x) * samples], 3);
      out[x * 4 + 3] = samples == 4 ? line[std::size_t(x) * samples + 3] : 255;
    }
  }
  return PlainRead::Read;
}

// Whether every strip or tile the file names lies inside it: a cut-off file is refused before
// anything of it is decoded.
bool data_lies_inside(TIFF* tif, std::size_t file_size) {
  const tstrile_t count = TIFFIsTiled(tif) ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
  for (tstrile_t i = 0; i < count; ++i) {
    int failed = 0;
    const std::uint64_t offset = TIFFGetStrileOffsetWithErr(tif, i, &failed);
    if (failed) return false;
    const std::uint64_t length = TIFFGetStrileByteCountWithErr(tif, i, &failed);
    if (failed || offset > file_size || length > file_size - offset) return false;
  }
  return true;
}

// Uncompressed, PackBits, Deflate and LZW data cannot expand beyond what the file's bytes allow: a
// header that declares a large image over a few bytes is refused before its pixels are allocated.
bool stored_data_can_hold(TIFF* tif, std::uint32_t w, std::uint32_t h, std::size_t file_size) {
  std::uint16_t compression = COMPRESSION_NONE, bits = 8, samples = 1;
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  std::uint64_t ratio = 0;
  if (compression == COMPRESSION_NONE) ratio = 1;
  if (compression == COMPRESSION_PACKBITS) ratio = 64;  // two bytes for a run of 128
  if (compression == COMPRESSION_ADOBE_DEFLATE || compression == COMPRESSION_DEFLATE) ratio = 1032;
  if (compression == COMPRESSION_LZW) ratio = 3641;  // a code of at least 9 bits for at most 4096 bytes
  if (ratio == 0) return true;
  const std::uint64_t needed = (std::uint64_t(w) * bits * samples + 7) / 8 * h;
  return std::uint64_t(file_size) * ratio >= needed;
}

}  // namespace

bool is_tiff(std::span<const std::uint8_t> b) {
  return b.size() >= 4 && ((b[0] == 'I' && b[1] == 'I' && b[2] == 42 && b[3] == 0) ||
                           (b[0] == 'M' && b[1] == 'M' && b[2] == 0 && b[3] == 42));
}

ImageResult<Decoded> decode_tiff(std::span<const std::uint8_t> bytes) {
  silence_libtiff();
  Memory mem{bytes.data(), nullptr, bytes.size(), 0};
  TiffFile file{
      TIFFClientOpen("clipboard", "rm", &mem, mem_read, mem_write, mem_seek, mem_close, mem_size, mem_map, mem_unmap)};
  if (!file.tif) return tl::unexpected(ImageError::Decoding);
  std::uint32_t w = 0, h = 0;
  if (!TIFFGetField(file.tif, TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(file.tif, TIFFTAG_IMAGELENGTH, &h) || w == 0 ||
      h == 0) {
    return tl::unexpected(ImageError::Decoding);
  }
  if (!decodable_size(w, h)) return tl::unexpected(ImageError::TooLarge);
  if (!stored_data_can_hold(file.tif, w, h, bytes.size()) || !data_lies_inside(file.tif, bytes.size())) {
    return tl::unexpected(ImageError::Decoding);
  }
  // Not cleared first: a file whose data ends early touches only the rows it covers.
  PixelBuffer rgba = PixelBuffer::allocate(std::size_t(w) * h * 4);
  const PlainRead plain = read_rgba8(file.tif, w, h, rgba.data());
  if (plain == PlainRead::Failed) return tl::unexpected(ImageError::Decoding);
  if (plain == PlainRead::NotPlain &&
      !TIFFReadRGBAImageOriented(file.tif, w, h, reinterpret_cast<std::uint32_t*>(rgba.data()), ORIENTATION_TOPLEFT,
                                 1)) {
    return tl::unexpected(ImageError::Decoding);
  }
  Decoded out;
  out.image = Image::from_pixels(w, h, std::move(rgba));
  float resolution = 0;
  std::uint16_t unit = RESUNIT_INCH;
  TIFFGetFieldDefaulted(file.tif, TIFFTAG_RESOLUTIONUNIT, &unit);
  if (TIFFGetField(file.tif, TIFFTAG_XRESOLUTION, &resolution) && unit != RESUNIT_NONE) {
    out.scale = scale_from_dpi(unit == RESUNIT_CENTIMETER ? resolution * 2.54 : resolution);
  }
  return out;
}

ImageResult<Bytes> encode_tiff(const Image& image, double scale) {
  if (image.empty()) return tl::unexpected(ImageError::Encoding);
  silence_libtiff();
  Bytes out;
  Memory mem{nullptr, &out, 0, 0};
  {
    TiffFile file{
        TIFFClientOpen("clipboard", "w", &mem, mem_read, mem_write, mem_seek, mem_close, mem_size, mem_map, mem_unmap)};
    if (!file.tif) return tl::unexpected(ImageError::Encoding);
    const std::uint32_t w = image.width(), h = image.height();
    const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(file.tif, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(file.tif, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(file.tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(file.tif, TIFFTAG_SAMPLESPERPIXEL, 4);
    TIFFSetField(file.tif, TIFFTAG_EXTRASAMPLES, 1, extra);
    TIFFSetField(file.tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(file.tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(file.tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(file.tif, TIFFTAG_ROWSPERSTRIP, std::max<std::uint32_t>(1, (1u << 20) / (w * 4)));
    TIFFSetField(file.tif, TIFFTAG_XRESOLUTION, float(72.0 * scale));
    TIFFSetField(file.tif, TIFFTAG_YRESOLUTION, float(72.0 * scale));
    TIFFSetField(file.tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    std::vector<std::uint8_t> row(image.stride());
    for (std::uint32_t y = 0; y < h; ++y) {
      std::memcpy(row.data(), image.row(y), row.size());
      if (TIFFWriteScanline(file.tif, row.data(), y, 0) < 0) return tl::unexpected(ImageError::Encoding);
    }
    if (!TIFFWriteDirectory(file.tif)) return tl::unexpected(ImageError::Encoding);
  }
  out.resize(mem.size);
  return out;
}

}  // namespace dornak::imaging::platform
