// PNG: decoding through libpng's simplified reader, encoding with our own writer that filters and
// deflates horizontal strips of the image in parallel and joins them into one zlib stream (each
// strip ends on a sync flush and is primed with the 32 KiB before it, so little is lost at the
// joins).
#include <png.h>
#include <zlib.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "imaging/platform/codecs.h"
#include "imaging/platform/parallel.h"

namespace dornak::imaging::platform {

namespace {

constexpr std::array<std::uint8_t, 8> kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

std::uint32_t read_be32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

void put_be32(Bytes& out, std::uint32_t v) {
  out.push_back(std::uint8_t(v >> 24));
  out.push_back(std::uint8_t(v >> 16));
  out.push_back(std::uint8_t(v >> 8));
  out.push_back(std::uint8_t(v));
}

void put_chunk(Bytes& out, const char type[4], const std::uint8_t* data, std::size_t size) {
  put_be32(out, std::uint32_t(size));
  const std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  if (size) out.insert(out.end(), data, data + size);
  const auto crc = crc32(0, out.data() + start, uInt(size + 4));
  put_be32(out, std::uint32_t(crc));
}

// The pHYs chunk of 72 × scale dots per inch.
std::array<std::uint8_t, 9> phys_of(double scale) {
  const auto ppm = std::uint32_t(std::lround(72.0 * scale / 0.0254));
  std::array<std::uint8_t, 9> phys{};
  for (int i = 0; i < 4; ++i) phys[i] = phys[4 + i] = std::uint8_t(ppm >> (24 - 8 * i));
  phys[8] = 1;  // per metre
  return phys;
}

// The horizontal resolution of a pHYs chunk in dots per inch, read before the first IDAT.
std::optional<double> png_dpi(std::span<const std::uint8_t> bytes) {
  std::size_t at = 8;
  while (at + 12 <= bytes.size()) {
    const std::uint32_t length = read_be32(&bytes[at]);
    const std::uint8_t* type = &bytes[at + 4];
    if (std::memcmp(type, "IDAT", 4) == 0 || std::memcmp(type, "IEND", 4) == 0) break;
    if (std::memcmp(type, "pHYs", 4) == 0 && length == 9 && at + 8 + 9 <= bytes.size()) {
      const std::uint8_t* data = &bytes[at + 8];
      if (data[8] != 1) return std::nullopt;  // aspect ratio only, no unit
      return double(read_be32(data)) * 0.0254;
    }
    if (length > bytes.size()) break;
    at += 12 + std::size_t(length);
  }
  return std::nullopt;
}

std::uint8_t paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return std::uint8_t(a);
  return std::uint8_t(pb <= pc ? b : c);
}

// Writes one filtered row (filter byte first); `prev` is null for the first row of the image.
// Sub alone is cheap and does well on screen content; `adaptive` tries all five filters and keeps
// the one with the smallest sum of |signed bytes|, as libpng does by default. `scratch` holds 4 rows.
void filter_row(const std::uint8_t* row, const std::uint8_t* prev, std::size_t n, int bpp, bool adaptive,
                std::uint8_t* out, std::uint8_t* scratch) {
  const std::size_t k = std::min<std::size_t>(std::size_t(bpp), n);
  if (!adaptive) {
    out[0] = 1;
    for (std::size_t i = 0; i < k; ++i) out[1 + i] = row[i];
    for (std::size_t i = k; i < n; ++i) out[1 + i] = std::uint8_t(row[i] - row[i - bpp]);
    return;
  }
  static const std::uint8_t kZeros[4 * 8192] = {};
  std::vector<std::uint8_t> zeros;
  if (!prev) {
    if (n <= sizeof kZeros) {
      prev = kZeros;
    } else {
      zeros.assign(n, 0);
      prev = zeros.data();
    }
  }
  std::uint8_t* sub = scratch;
  std::uint8_t* up = scratch + n;
  std::uint8_t* avg = scratch + 2 * n;
  std::uint8_t* pae = scratch + 3 * n;
  for (std::size_t i = 0; i < k; ++i) {
    sub[i] = row[i];
    up[i] = std::uint8_t(row[i] - prev[i]);
    avg[i] = std::uint8_t(row[i] - (prev[i] >> 1));
    pae[i] = std::uint8_t(row[i] - prev[i]);  // Paeth with a = c = 0 predicts b
  }
  for (std::size_t i = k; i < n; ++i) {
    const int a = row[i - bpp], b = prev[i], c = prev[i - bpp];
    sub[i] = std::uint8_t(row[i] - a);
    up[i] = std::uint8_t(row[i] - b);
    avg[i] = std::uint8_t(row[i] - ((a + b) >> 1));
    pae[i] = std::uint8_t(row[i] - paeth(a, b, c));
  }
  auto cost = [n](const std::uint8_t* v) {
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += v[i] < 128 ? v[i] : 256 - v[i];
    return sum;
  };
  const std::uint8_t* candidates[5] = {row, sub, up, avg, pae};
  int best = 0;
  std::uint64_t best_cost = cost(row);
  for (int f = 1; f < 5; ++f) {
    const std::uint64_t c = cost(candidates[f]);
    if (c < best_cost) best_cost = c, best = f;
  }
  out[0] = std::uint8_t(best);
  std::memcpy(out + 1, candidates[best], n);
}

}  // namespace

std::optional<double> png_resolution_dpi(std::span<const std::uint8_t> bytes) { return png_dpi(bytes); }

bool is_png(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= 8 && std::memcmp(bytes.data(), kSignature.data(), 8) == 0;
}

ImageResult<Decoded> decode_png(std::span<const std::uint8_t> bytes) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
    png_image_free(&image);
    return tl::unexpected(ImageError::Decoding);
  }
  if (image.width == 0 || image.height == 0) {
    png_image_free(&image);
    return tl::unexpected(ImageError::Decoding);
  }
  if (!decodable_size(image.width, image.height)) {
    png_image_free(&image);
    return tl::unexpected(ImageError::TooLarge);
  }
  // Deflate expands at most about 1032-fold: a file too short for the rows its header declares
  // (counted at one bit a pixel, the least a PNG stores) is damaged, and is refused before its
  // pixels are allocated.
  const std::uint64_t raw = ((std::uint64_t(image.width) + 7) / 8 + 1) * image.height;
  if (raw / 1032 > bytes.size()) {
    png_image_free(&image);
    return tl::unexpected(ImageError::Decoding);
  }
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> rgba(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) {
    png_image_free(&image);
    return tl::unexpected(ImageError::Decoding);
  }
  Decoded out;
  out.image = Image::from_rgba(image.width, image.height, std::move(rgba));
  png_image_free(&image);
  const auto dpi = png_dpi(bytes);
  out.scale = dpi ? scale_from_dpi(*dpi) : 1;
  return out;
}

ImageResult<Bytes> encode_png(const Image& image, double scale, PngSpeed speed) {
  if (image.empty()) return tl::unexpected(ImageError::Encoding);
  const std::uint32_t w = image.width(), h = image.height();
  const auto src = image.bytes();
  bool opaque = true;
  for (std::size_t i = 3; i < src.size() && opaque; i += 4) opaque = src[i] == 255;
  const int bpp = opaque ? 3 : 4;
  const std::size_t row_bytes = std::size_t(w) * bpp;
  const std::size_t line = row_bytes + 1;
  const bool compact = speed == PngSpeed::Compact;

  try {
    // Strips of whole rows, about 1 MiB of filtered data each, filtered and deflated in parallel.
    // Each strip but the last ends on a sync flush, so that the deflate streams join into one; each
    // strip filters the rows before it once more to prime its dictionary with the 32 KiB before it.
    // Buffers are one set per thread, reused from strip to strip: fresh memory costs page faults.
    constexpr std::size_t kStrip = 1 << 20;
    constexpr std::size_t kWindow = 32768;
    const std::size_t rows_per_strip = std::max<std::size_t>(1, kStrip / line);
    const std::size_t dict_rows = (kWindow + line - 1) / line;
    const std::size_t strips = (h + rows_per_strip - 1) / rows_per_strip;
    const std::size_t workers = workers_for(strips);
    // Left uninitialised: every byte is written before it is read.
    struct Buffer {
      std::unique_ptr<std::uint8_t[]> data;
      std::size_t size = 0;
      std::uint8_t* get(std::size_t n) {
        if (size < n) data.reset(new std::uint8_t[n]), size = n;
        return data.get();
      }
    };
    struct Buffers {
      Buffer filtered, rows, scratch, out;
    };
    std::vector<Buffers> buffers(workers);
    std::vector<Bytes> parts(strips);
    std::vector<uLong> adlers(strips);
    std::vector<std::size_t> lengths(strips);
    std::vector<int> failed(strips, 0);
    // Level 4 is zlib's first with lazy matching: on screen content it comes within a few per cent of
    // the default level's size at well under its time. Saved files keep the default level.
    const int level = compact ? Z_DEFAULT_COMPRESSION : 4;
    parallel_for(strips, [&](std::size_t s, std::size_t worker) {
      Buffers& buf = buffers[worker];
      const std::size_t y0 = s * rows_per_strip, y1 = std::min<std::size_t>(h, y0 + rows_per_strip);
      const std::size_t dy = std::min(y0, dict_rows);
      std::uint8_t* filtered = buf.filtered.get((dict_rows + rows_per_strip) * line);
      std::uint8_t* cur = buf.rows.get(row_bytes * 2);
      std::uint8_t* prev = cur + row_bytes;
      std::uint8_t* scratch = buf.scratch.get(compact ? row_bytes * 4 : 1);
      auto load = [&](std::size_t y, std::uint8_t* dst) {
        const std::uint8_t* src_row = image.row(std::uint32_t(y));
        if (bpp == 4) {
          std::memcpy(dst, src_row, row_bytes);
        } else {
          for (std::uint32_t x = 0; x < w; ++x) std::memcpy(dst + x * 3, src_row + x * 4, 3);
        }
      };
      const std::size_t first = y0 - dy;
      if (first > 0) load(first - 1, prev);
      for (std::size_t y = first; y < y1; ++y) {
        load(y, cur);
        filter_row(cur, y > 0 ? prev : nullptr, row_bytes, bpp, compact, filtered + line * (y - first), scratch);
        std::swap(cur, prev);
      }
      const std::uint8_t* data = filtered + dy * line;
      const std::size_t size = (y1 - y0) * line;
      lengths[s] = size;
      adlers[s] = adler32(adler32(0, nullptr, 0), data, uInt(size));
      z_stream z;
      std::memset(&z, 0, sizeof z);
      if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        failed[s] = 1;
        return;
      }
      if (dy > 0) {
        const std::size_t dict = std::min(dy * line, kWindow);
        deflateSetDictionary(&z, data - dict, uInt(dict));
      }
      const std::size_t bound = deflateBound(&z, uLong(size)) + 16;
      std::uint8_t* out = buf.out.get(bound);
      z.next_in = const_cast<std::uint8_t*>(data);
      z.avail_in = uInt(size);
      z.next_out = out;
      z.avail_out = uInt(bound);
      const bool last = s + 1 == strips;
      const int rc = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
      if (rc != (last ? Z_STREAM_END : Z_OK) || z.avail_in != 0) failed[s] = 1;
      parts[s].assign(out, out + (bound - z.avail_out));
      deflateEnd(&z);
    });
    for (int f : failed) {
      if (f) return tl::unexpected(ImageError::Encoding);
    }
    uLong adler = adlers[0];
    for (std::size_t s = 1; s < strips; ++s) adler = adler32_combine(adler, adlers[s], z_off_t(lengths[s]));

    // 3. The file: signature, IHDR, pHYs, the zlib stream in IDAT chunks, IEND.
    std::size_t payload = 6;
    for (const auto& p : parts) payload += p.size();
    Bytes file;
    file.reserve(payload + 128 + (payload / kStrip + 1) * 12);
    file.insert(file.end(), kSignature.begin(), kSignature.end());
    std::uint8_t ihdr[13] = {};
    for (int i = 0; i < 4; ++i)
      ihdr[i] = std::uint8_t(w >> (24 - 8 * i)), ihdr[4 + i] = std::uint8_t(h >> (24 - 8 * i));
    ihdr[8] = 8;               // bits per component
    ihdr[9] = opaque ? 2 : 6;  // RGB or RGBA
    put_chunk(file, "IHDR", ihdr, sizeof ihdr);
    const auto phys = phys_of(scale);
    put_chunk(file, "pHYs", phys.data(), phys.size());
    // zlib header (deflate, 32 KiB window) with the level hint, then the strips, then Adler-32.
    Bytes stream;
    stream.reserve(payload);
    stream.push_back(0x78);
    stream.push_back(compact ? 0x9c : 0x5e);
    for (auto& p : parts) {
      stream.insert(stream.end(), p.begin(), p.end());
      Bytes().swap(p);
    }
    put_be32(stream, std::uint32_t(adler));
    for (std::size_t at = 0; at < stream.size(); at += kStrip) {
      put_chunk(file, "IDAT", stream.data() + at, std::min(kStrip, stream.size() - at));
    }
    put_chunk(file, "IEND", nullptr, 0);
    return file;
  } catch (const std::bad_alloc&) {
    return tl::unexpected(ImageError::Encoding);
  }
}

std::optional<PngSize> png_size(std::span<const std::uint8_t> bytes) {
  if (!is_png(bytes) || bytes.size() < 8 + 8 + 13 + 4) return std::nullopt;
  if (read_be32(&bytes[8]) != 13 || std::memcmp(&bytes[12], "IHDR", 4) != 0) return std::nullopt;
  const PngSize size{read_be32(&bytes[16]), read_be32(&bytes[20])};
  if (size.width == 0 || size.height == 0 || !decodable_size(size.width, size.height)) return std::nullopt;
  return size;
}

ImageResult<Bytes> png_with_resolution(std::span<const std::uint8_t> png, double scale) {
  if (!png_size(png)) return tl::unexpected(ImageError::Decoding);
  Bytes out;
  out.reserve(png.size() + 21);
  out.insert(out.end(), png.begin(), png.begin() + 8);
  bool ended = false;
  for (std::size_t at = 8; at < png.size() && !ended;) {
    if (png.size() - at < 12) return tl::unexpected(ImageError::Decoding);
    const std::size_t length = read_be32(&png[at]);
    if (length > png.size() - at - 12) return tl::unexpected(ImageError::Decoding);
    const std::uint8_t* type = &png[at + 4];
    ended = std::memcmp(type, "IEND", 4) == 0;
    if (std::memcmp(type, "pHYs", 4) != 0) out.insert(out.end(), png.begin() + at, png.begin() + at + 12 + length);
    if (at == 8) {  // right after IHDR
      const auto phys = phys_of(scale);
      put_chunk(out, "pHYs", phys.data(), phys.size());
    }
    at += 12 + length;
  }
  if (!ended) return tl::unexpected(ImageError::Decoding);
  return out;
}

}  // namespace dornak::imaging::platform
