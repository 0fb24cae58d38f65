// Decoding by the file's signature, encoding by flag, the analysis bitmap and scaling.
#include "imaging/platform/images.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <string>

#include "imaging/platform/codecs.h"
#include "imaging/platform/parallel.h"

namespace dornak::imaging::platform {

// Turns image files into RGBA images and back, and prepares pixels for analysis and scaling.
// Decoding looks at the leading bytes, not a file name: PNG, JPEG and TIFF go to their own codecs,
// and the rest goes through a gdk-pixbuf loader whose signal callback checks the size before
// pixels are allocated. Encoding only picks the codec. Resizing builds a weight table per axis,
// then runs a horizontal and a vertical pass in parallel bands. Failures, running out of memory
// among them, come back as an ImageError. A resolution counts as a scale only near 2 or 3: 150 dpi
// is 2.08, so it gives 1.
double scale_from_dpi(double dpi) {
  const double scale = dpi / 72;
  if (std::abs(scale - 2) < 0.05) return 2;
  if (std::abs(scale - 3) < 0.05) return 3;
  return 1;  // also for NaN
}

ImageResult<Decoded> decode(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return tl::unexpected(ImageError::Decoding);
  try {
    if (is_png(bytes)) return decode_png(bytes);
    if (is_jpeg(bytes)) return decode_jpeg(bytes);
    if (is_tiff(bytes)) return decode_tiff(bytes);
    // Comes last because this path reports scale 1: a PNG, JPEG or TIFF read here would lose the
    // resolution it states.
    return decode_other(bytes);
  } catch (const std::bad_alloc&) {
    return tl::unexpected(ImageError::Decoding);
  }
}

bool decodes_extension(std::string_view extension) {
  std::string wanted(extension);
  // The cast matters: tolower is undefined for a negative char, which a non-ASCII byte can be.
  for (char& c : wanted) c = char(std::tolower(static_cast<unsigned char>(c)));
  for (const char* own : {"png", "jpg", "jpeg", "tif", "tiff"}) {
    if (wanted == own) return true;
  }
  bool found = false;
  GSList* formats = gdk_pixbuf_get_formats();
  for (GSList* f = formats; f && !found; f = f->next) {
    auto* format = static_cast<GdkPixbufFormat*>(f->data);
    // A disabled loader is not used for decoding, so its extensions must not be offered.
    if (gdk_pixbuf_format_is_disabled(format)) continue;
    gchar** extensions = gdk_pixbuf_format_get_extensions(format);
    for (gchar** e = extensions; e && *e && !found; ++e) found = g_ascii_strcasecmp(*e, wanted.c_str()) == 0;
    g_strfreev(extensions);
  }
  // Frees the list nodes only; the formats they point to belong to gdk-pixbuf.
  g_slist_free(formats);
  return found;
}

namespace {
// Carries the callback's verdict back to decode_other, since a signal handler of this kind cannot
// return an error.
struct LoaderSize {
  bool too_large = false;
  bool empty = false;
};

// Runs inside the loader's write or close, as soon as the header gives the size. Negative sides
// are clamped to 0 before the unsigned cast, which would otherwise turn -1 into 4294967295.
void on_size_prepared(GdkPixbufLoader* loader, int width, int height, gpointer data) {
  auto* size = static_cast<LoaderSize*>(data);
  if (width <= 0 || height <= 0) size->empty = true;
  if (!decodable_size(std::uint32_t(std::max(width, 0)), std::uint32_t(std::max(height, 0)))) {
    size->too_large = true;
    gdk_pixbuf_loader_set_size(loader, 0, 0);  // the loader stops before it allocates the pixels
  }
}
}  // namespace

ImageResult<Decoded> decode_other(std::span<const std::uint8_t> bytes) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  LoaderSize size;
  g_signal_connect(loader, "size-prepared", G_CALLBACK(on_size_prepared), &size);
  // The flag is read after the write on purpose: the callback sets it during that call.
  const bool written = gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), nullptr) && !size.too_large;
  // Closed even after a failed write, because a loader must be closed before its last reference
  // goes. Closing also reports input that ended too early.
  const bool closed = gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
  ImageResult<Decoded> result = tl::unexpected(ImageError::Decoding);
  // Tested first: stopping the loader can make the write or close fail too, and the caller would
  // then see Decoding instead of TooLarge.
  if (size.too_large) {
    result = tl::unexpected(ImageError::TooLarge);
  } else if (written && closed && pixbuf && !size.empty && gdk_pixbuf_get_bits_per_sample(pixbuf) == 8 &&
             gdk_pixbuf_get_colorspace(pixbuf) == GDK_COLORSPACE_RGB) {
    const int w = gdk_pixbuf_get_width(pixbuf), h = gdk_pixbuf_get_height(pixbuf);
    // Rows may be padded, so they are addressed by stride: five RGB pixels take 15 bytes, but the
    // next row can start at byte 16.
    const int channels = gdk_pixbuf_get_n_channels(pixbuf), stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* px = gdk_pixbuf_read_pixels(pixbuf);
    if (w > 0 && h > 0 && (channels == 3 || channels == 4)) {
      std::vector<std::uint8_t> rgba(std::size_t(w) * h * 4);
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          const guchar* s = px + std::size_t(y) * stride + std::size_t(x) * channels;
          std::uint8_t* d = &rgba[(std::size_t(y) * w + x) * 4];
          d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = channels == 4 ? s[3] : 255;
        }
      }
      result = Decoded{Image::from_rgba(std::uint32_t(w), std::uint32_t(h), std::move(rgba)), 1};
    }
  }
  // The loader owns the pixbuf and its pixels, so it is released only after they have been copied.
  g_object_unref(loader);
  return result;
}

ImageResult<Bytes> encode(const Image& image, bool jpeg, double scale) {
  try {
    return jpeg ? encode_jpeg(image, scale) : encode_png(image, scale, PngSpeed::Compact);
  } catch (const std::bad_alloc&) {
    return tl::unexpected(ImageError::Encoding);
  }
}

ImageResult<Pixels> pixels(const Image& image) {
  if (image.empty()) return tl::unexpected(ImageError::Graphics);
  Pixels out{std::vector<std::uint8_t>(image.bytes().begin(), image.bytes().end()), image.width(), image.height()};
  for (std::size_t i = 0; i < out.data.size(); i += 4) {
    const unsigned a = out.data[i + 3];
    // Opaque pixels are unchanged by the formula, and 255 is the usual alpha, so they are skipped.
    if (a == 255) continue;
    // Adding 127 rounds to the nearest value: 200 at alpha 128 is (25600 + 127) / 255 = 100. Alpha
    // 0 gives 0.
    for (int c = 0; c < 3; ++c) out.data[i + c] = std::uint8_t((out.data[i + c] * a + 127) / 255);
  }
  return out;
}

namespace {

// The taps of one output pixel along one axis.
struct Taps {
  std::vector<std::uint32_t> first;  // first source index per output index
  std::vector<std::uint32_t> count;
  std::vector<float> weights;  // count[i] weights from offset[i]
  // Needed because outputs near the border have fewer taps, so the start of a run in weights
  // cannot be computed from the index.
  std::vector<std::size_t> offset;
};

double lanczos3(double x) {
  x = std::abs(x);
  // At 0 the formula is 0 / 0; its limit is 1.
  if (x < 1e-8) return 1;
  if (x >= 3) return 0;
  const double px = M_PI * x;
  return 3 * std::sin(px) * std::sin(px / 3) / (px * px);
}

// Shrinking 64 to 32 gives ratio 2 and support 6. Output 10 has its centre at 21 and reads sources
// 15 to 26; output 0 has its centre at 1 and, cut off at the border, reads 0 to 6.
Taps make_taps(std::uint32_t src, std::uint32_t dst) {
  Taps t;
  const double ratio = double(src) / dst;
  const double stretch = std::max(1.0, ratio);  // widen the filter when shrinking: area-correct
  const double support = 3 * stretch;
  for (std::uint32_t i = 0; i < dst; ++i) {
    const double centre = (i + 0.5) * ratio;
    const auto lo = std::int64_t(std::max(0.0, std::floor(centre - support)));
    const auto hi = std::int64_t(std::min(double(src), std::ceil(centre + support)));
    t.first.push_back(std::uint32_t(lo));
    t.offset.push_back(t.weights.size());
    double sum = 0;
    const std::size_t start = t.weights.size();
    for (std::int64_t s = lo; s < hi; ++s) {
      const double w = lanczos3((s + 0.5 - centre) / stretch);
      t.weights.push_back(float(w));
      sum += w;
    }
    // Makes the weights of one output add up to 1, so flat areas keep their value even where the
    // filter is cut off at the border.
    if (sum != 0) {
      for (std::size_t k = start; k < t.weights.size(); ++k) t.weights[k] = float(t.weights[k] / sum);
    }
    t.count.push_back(std::uint32_t(hi - lo));
  }
  return t;
}

// The filter has negative lobes, so sums can fall below 0 or rise above 255 next to sharp edges;
// without the clamp they would wrap around.
std::uint8_t to_byte(float v) { return std::uint8_t(std::clamp(std::lround(v), 0l, 255l)); }

}  // namespace

ImageResult<Image> resize(const Image& image, std::uint32_t width, std::uint32_t height) {
  if (image.empty() || width == 0 || height == 0) return tl::unexpected(ImageError::Graphics);
  try {
    const std::uint32_t sw = image.width(), sh = image.height();
    const Taps tx = make_taps(sw, width), ty = make_taps(sh, height);
    // Horizontal pass into premultiplied floats, then vertical pass back to straight bytes.
    std::vector<float> mid(std::size_t(width) * sh * 4);
    // No more bands than rows, so no band is empty: 10 rows in 4 bands are rows 0–1, 2–4, 5–6 and
    // 7–9. Bands write separate rows, so they need no lock.
    const std::size_t bands = std::min<std::size_t>(sh, worker_count() * 4);
    parallel_for(bands, [&](std::size_t band, std::size_t) {
      for (std::uint32_t y = std::uint32_t(sh * band / bands); y < sh * (band + 1) / bands; ++y) {
        const std::uint8_t* row = image.row(y);
        float* out = &mid[std::size_t(y) * width * 4];
        for (std::uint32_t x = 0; x < width; ++x) {
          float acc[4] = {0, 0, 0, 0};
          const float* w = &tx.weights[tx.offset[x]];
          const std::uint8_t* p = row + std::size_t(tx.first[x]) * 4;
          for (std::uint32_t k = 0; k < tx.count[x]; ++k, p += 4) {
            // Colour is weighted by its alpha, so transparent pixels do not bleed their colour
            // into the result. Both sums stay on the 0 to 255 scale.
            const float a = p[3] * (1.0f / 255);
            acc[0] += w[k] * p[0] * a;
            acc[1] += w[k] * p[1] * a;
            acc[2] += w[k] * p[2] * a;
            acc[3] += w[k] * p[3];
          }
          std::memcpy(out + x * 4, acc, sizeof acc);
        }
      }
    });
    std::vector<std::uint8_t> rgba(std::size_t(width) * height * 4);
    const std::size_t out_bands = std::min<std::size_t>(height, worker_count() * 4);
    parallel_for(out_bands, [&](std::size_t band, std::size_t) {
      std::vector<float> acc(std::size_t(width) * 4);
      for (std::uint32_t y = std::uint32_t(height * band / out_bands); y < height * (band + 1) / out_bands; ++y) {
        std::fill(acc.begin(), acc.end(), 0.0f);
        const float* w = &ty.weights[ty.offset[y]];
        for (std::uint32_t k = 0; k < ty.count[y]; ++k) {
          const float* src = &mid[std::size_t(ty.first[y] + k) * width * 4];
          // Adds whole source rows at a time, so memory is read in order instead of jumping down
          // columns.
          for (std::size_t i = 0; i < acc.size(); ++i) acc[i] += w[k] * src[i];
        }
        std::uint8_t* out = &rgba[std::size_t(y) * width * 4];
        for (std::uint32_t x = 0; x < width; ++x) {
          const float a = acc[x * 4 + 3];
          const std::uint8_t alpha = to_byte(a);
          // Undoes the weighting by alpha: colour 200, half opaque and half transparent, has sums
          // of 100 and 127.5, and 100 × 255 / 127.5 is 200 again. The threshold avoids dividing by
          // zero or by almost nothing.
          const float unpremultiply = a > 0.5f ? 255.0f / a : 0;
          for (int c = 0; c < 3; ++c) out[x * 4 + c] = alpha ? to_byte(acc[x * 4 + c] * unpremultiply) : 0;
          out[x * 4 + 3] = alpha;
        }
      }
    });
    return Image::from_rgba(width, height, std::move(rgba));
  } catch (const std::bad_alloc&) {
    return tl::unexpected(ImageError::Graphics);
  }
}

}  // namespace dornak::imaging::platform
