// Codecs, resolution and scale, bad input, the analysis bitmap and scaling.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <sys/resource.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>

#include "imaging/platform/images.h"

namespace dornak::imaging::platform {
namespace {

// A screenshot-like test image: flat areas, text-like strokes, a gradient and some noise.
Image test_image(std::uint32_t w, std::uint32_t h, bool with_alpha = false) {
  std::vector<std::uint8_t> rgba(std::size_t(w) * h * 4);
  // The fixed seed gives the same noise in each run, so a failure can be repeated.
  std::mt19937 random(7);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &rgba[(std::size_t(y) * w + x) * 4];
      const bool stroke = (x / 3 + y / 5) % 7 == 0 && y % 20 < 12;
      p[0] = stroke ? 20 : std::uint8_t(x * 255 / std::max(1u, w));
      p[1] = stroke ? 20 : std::uint8_t(y * 255 / std::max(1u, h));
      // Noise fills only the lower right quarter and the rest stays at 240, so the encoders meet
      // both data that compresses badly and data that compresses well.
      p[2] = x > w / 2 && y > h / 2 ? std::uint8_t(random()) : 240;
      // Alpha runs along the diagonals from 0 to 255, so some pixels are fully transparent yet
      // still carry colour, which a lossless codec must keep.
      p[3] = with_alpha ? std::uint8_t((x + y) % 256) : 255;
    }
  }
  return Image::from_rgba(w, h, std::move(rgba));
}

// Builds one PNG chunk: length, type, data and checksum, with the numbers' high byte first. The
// checksum is correct, so a file made of these is refused for its content and not for a damaged
// chunk.
Bytes chunk(const char* type, const Bytes& data) {
  Bytes out;
  for (int i = 3; i >= 0; --i) out.push_back(std::uint8_t(data.size() >> (8 * i)));
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  // The checksum covers type and data but not the length, hence the 4 bytes skipped at the front
  // and added to the count.
  const auto crc = crc32(0, out.data() + 4, uInt(data.size() + 4));
  for (int i = 3; i >= 0; --i) out.push_back(std::uint8_t(crc >> (8 * i)));
  return out;
}

// A PNG whose header claims `w` × `h`, with a tiny (wrong) IDAT.
Bytes png_with_header(std::uint32_t w, std::uint32_t h) {
  Bytes file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  Bytes ihdr;
  for (auto v : {w, h})
    for (int i = 3; i >= 0; --i) ihdr.push_back(std::uint8_t(v >> (8 * i)));
  // 8 bits per sample, colour type 6 (RGBA), then the standard compression and filter methods and
  // no interlacing.
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
  for (const Bytes& c :
       {chunk("IHDR", ihdr), chunk("IDAT", {0x78, 0x9c, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}), chunk("IEND", {})}) {
    file.insert(file.end(), c.begin(), c.end());
  }
  return file;
}

// A PNG without pHYs, as libpng writes it.
Bytes png_without_resolution(const Image& image) {
  png_image desc;
  // libpng expects the fields not set here, its opaque pointer among them, to be zero.
  std::memset(&desc, 0, sizeof desc);
  desc.version = PNG_IMAGE_VERSION;
  desc.width = image.width();
  desc.height = image.height();
  desc.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // With no buffer, this call only works out the size; the second one writes, and the result is
  // then cut to the size it reports.
  EXPECT_TRUE(png_image_write_to_memory(&desc, nullptr, &size, 0, image.bytes().data(), 0, nullptr));
  Bytes out(size);
  EXPECT_TRUE(png_image_write_to_memory(&desc, out.data(), &size, 0, image.bytes().data(), 0, nullptr));
  out.resize(size);
  return out;
}

void expect_same_pixels(const Image& a, const Image& b) {
  // The sizes must match first: the comparison below takes only the start of b and would read past
  // its end if b were smaller. A failed ASSERT leaves this helper, not the calling test.
  ASSERT_EQ(a.width(), b.width());
  ASSERT_EQ(a.height(), b.height());
  EXPECT_TRUE(std::equal(a.bytes().begin(), a.bytes().end(), b.bytes().begin()));
}

TEST(Codecs, LosslessRoundTripsKeepEveryPixel) {
  // One single pixel, an odd size with varying alpha, and an image of 4.5 million pixels.
  for (const Image& image : {test_image(1, 1), test_image(333, 217, true), test_image(3000, 1500)}) {
    for (PngSpeed speed : {PngSpeed::Fast, PngSpeed::Compact}) {
      auto png = encode_png(image, 1, speed);
      ASSERT_TRUE(png);
      auto back = decode(*png);
      ASSERT_TRUE(back) << display_text(back.error());
      expect_same_pixels(back->image, image);
    }
    // Written at scale 2, so the round trip also shows that the resolution survives; 1 would be
    // the result without any resolution too.
    auto tiff = encode_tiff(image, 2);
    ASSERT_TRUE(tiff);
    auto back = decode(*tiff);
    ASSERT_TRUE(back);
    expect_same_pixels(back->image, image);
    EXPECT_EQ(back->scale, 2);
  }
}

TEST(Codecs, ResolutionCarriesTheScale) {
  const Image image = test_image(40, 30);
  // 145 dpi is scale 2.014, within 0.05 of 2, while 150 is 2.083 and falls back to 1. 300 dpi is
  // 4.17, near neither 2 nor 3.
  struct Case {
    double dpi;
    double scale;
  } cases[] = {{144, 2}, {145, 2}, {150, 1}, {216, 3}, {300, 1}, {72, 1}};
  for (const auto& c : cases) {
    for (bool jpeg : {false, true}) {
      // Dividing by 72 cancels the encoder's multiplication, so the file states the dpi of the
      // case itself.
      auto bytes = encode(image, jpeg, c.dpi / 72);
      ASSERT_TRUE(bytes);
      EXPECT_EQ(decode(*bytes)->scale, c.scale) << c.dpi << " dpi, jpeg " << jpeg;
    }
    EXPECT_EQ(decode(*encode_tiff(image, c.dpi / 72))->scale, c.scale) << c.dpi << " dpi tiff";
  }
  // A file that states no resolution counts as scale 1.
  EXPECT_EQ(decode(png_without_resolution(image))->scale, 1);

  // Scale 2 is written as 144 dpi both ways (5669 pixels per metre).
  const Bytes png = *encode(image, false, 2);
  // 0x1625 is 5669, stated for both axes, and the final 1 names the metre as the unit. Read back,
  // 5669 × 0.0254 is 143.99 dpi, still close enough to give 2.
  const std::uint8_t phys[] = {'p', 'H', 'Y', 's', 0, 0, 0x16, 0x25, 0, 0, 0x16, 0x25, 1};
  EXPECT_NE(std::search(png.begin(), png.end(), std::begin(phys), std::end(phys)), png.end());
  const Bytes jpeg = *encode(image, true, 2);
  // In a JFIF file the density unit is byte 13, followed by two 2-byte densities. 144 fits in the
  // low bytes, at 15 and 17.
  EXPECT_EQ(jpeg[13], 1);    // dots per inch
  EXPECT_EQ(jpeg[15], 144);  // horizontal
  EXPECT_EQ(jpeg[17], 144);  // vertical
}

TEST(Codecs, JpegIsWrittenAtQuality90) {
  const Bytes jpeg = *encode(test_image(64, 64), true, 1);
  // The first luminance quantiser of the standard table (16) at quality 90 is 16 × 20 / 100 rounded: 3.
  const std::uint8_t dqt[] = {0xff, 0xdb};
  auto at = std::search(jpeg.begin(), jpeg.end(), std::begin(dqt), std::end(dqt));
  ASSERT_NE(at, jpeg.end());
  // Marker, length and table id take 5 bytes, so the first quantiser is at index 5.
  EXPECT_EQ(at[5], 3);
}

// Stray bytes between two header segments raise only a decoder warning: the image is read all
// the same.
TEST(Codecs, JpegWithOnlyAWarningDecodes) {
  const Bytes jpeg = *encode_jpeg(test_image(64, 48), 1);
  const std::uint8_t sof[] = {0xff, 0xc0};
  const auto at = std::search(jpeg.begin(), jpeg.end(), std::begin(sof), std::end(sof));
  ASSERT_NE(at, jpeg.end());
  Bytes stray = jpeg;
  // Inserted right before the frame header, where the decoder looks for the next marker and skips
  // what is not one.
  stray.insert(stray.begin() + (at - jpeg.begin()), {0x12, 0x34, 0x56});
  auto clean = decode(jpeg), warned = decode(stray);
  ASSERT_TRUE(clean);
  ASSERT_TRUE(warned);
  EXPECT_EQ(warned->image.width(), 64u);
  EXPECT_TRUE(std::equal(clean->image.bytes().begin(), clean->image.bytes().end(), warned->image.bytes().begin()));
}

TEST(Codecs, BadInputGivesTheImageErrors) {
  const Bytes png = *encode_png(test_image(200, 100), 1, PngSpeed::Compact);
  const Bytes jpeg = *encode_jpeg(test_image(200, 100), 1);
  const Bytes tiff = *encode_tiff(test_image(20, 10), 1);
  Bytes corrupt_png = png;
  // A flipped byte halfway through the file leaves signature and header intact, so the damage only
  // shows while the image data is read.
  corrupt_png[corrupt_png.size() / 2] ^= 0x55;
  Bytes jpeg_header_30000 = jpeg;
  for (std::size_t i = 2; i + 8 < jpeg_header_30000.size(); ++i) {  // the SOF0 marker's height and width
    if (jpeg_header_30000[i] == 0xff && jpeg_header_30000[i + 1] == 0xc0) {
      // 0x7530 is 30000, above the side limit of 20000. The height comes before the width in this
      // segment, so the width stays 200.
      jpeg_header_30000[i + 5] = 0x75, jpeg_header_30000[i + 6] = 0x30;
      break;
    }
  }
  std::mt19937 random(1);
  Bytes noise(5000);
  for (auto& b : noise) b = std::uint8_t(random());
  // 20001 is one pixel over the side limit. 1000000 × 1000000 is 10^12 pixels, which does not fit
  // in 32 bits, so the size check must not wrap around on it.
  struct Case {
    const char* what;
    Bytes bytes;
    ImageError error;
  } cases[] = {
      {"empty", {}, ImageError::Decoding},
      {"noise", noise, ImageError::Decoding},
      {"text", {'h', 'a', 'l', 'l', 'o'}, ImageError::Decoding},
      {"truncated png", Bytes(png.begin(), png.begin() + long(png.size() / 2)), ImageError::Decoding},
      {"png signature only", Bytes(png.begin(), png.begin() + 8), ImageError::Decoding},
      {"corrupt png", corrupt_png, ImageError::Decoding},
      {"zero-size png", png_with_header(0, 10), ImageError::Decoding},
      {"oversized png", png_with_header(20001, 10), ImageError::TooLarge},
      {"huge png", png_with_header(1000000, 1000000), ImageError::TooLarge},
      {"truncated jpeg", Bytes(jpeg.begin(), jpeg.begin() + long(jpeg.size() / 2)), ImageError::Decoding},
      {"oversized jpeg", jpeg_header_30000, ImageError::TooLarge},
      {"truncated tiff", Bytes(tiff.begin(), tiff.begin() + 40), ImageError::Decoding},
  };
  for (const auto& c : cases) {
    auto result = decode(c.bytes);
    // Stops the test here on success, since a result that holds an image has no error to read.
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error(), c.error) << c.what;
  }
  EXPECT_EQ(display_text(ImageError::Decoding), "Datei ist kein lesbares Bild");
  EXPECT_EQ(display_text(ImageError::Encoding), "Bild konnte nicht kodiert werden");
  EXPECT_EQ(display_text(ImageError::Graphics), "Bild konnte nicht verarbeitet werden");
  EXPECT_EQ(display_text(ImageError::TooLarge),
            "Bild ist zu groß (höchstens 20000 Pixel je Seite, 268.435.456 Pixel insgesamt)");
  // Changing a limit breaks the build here until the message above is adapted as well.
  static_assert(kMaxDecodedSide == 20000 && kMaxDecodedPixels == 268435456, "the text names these limits");
  // An empty image is reported as Encoding for both formats, not as Graphics as in pixels and
  // resize.
  EXPECT_EQ(encode(Image(), false, 1).error(), ImageError::Encoding);
  EXPECT_EQ(encode(Image(), true, 1).error(), ImageError::Encoding);
}

TEST(Codecs, OtherFormatsThroughGdkPixbuf) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 5, 4);
  // The fill value is RGBA, so the blue byte read below must be 0xcc; swapped channels would give
  // 0x33.
  gdk_pixbuf_fill(pixbuf, 0x3366ccff);
  gchar* buffer = nullptr;
  gsize size = 0;
  ASSERT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "bmp", nullptr, nullptr));
  // BMP has none of the three signatures checked first, so decode hands it to the gdk-pixbuf path.
  // That path copies the pixels, so the buffer can be freed right after.
  auto decoded = decode({reinterpret_cast<const std::uint8_t*>(buffer), size});
  g_free(buffer);
  g_object_unref(pixbuf);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->image.width(), 5u);
  EXPECT_EQ(decoded->image.row(3)[2], 0xcc);
  EXPECT_EQ(decoded->scale, 1);
}

// A missing file gives empty bytes instead of an error, so callers check for that before they
// blame the decoder.
Bytes fixture(const char* name) {
  std::ifstream in(std::string(IMAGING_TESTDATA) + "/" + name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The open dialog offers these; the loaders of Debian's webp-pixbuf-loader and heif-gdk-pixbuf read
// the last two.
TEST(Codecs, WebpAndHeicAreReadAndEveryOfferedExtensionIsKnown) {
  for (const char* name : {"blue-8x6.webp", "blue-8x6.heic"}) {
    const Bytes bytes = fixture(name);
    ASSERT_FALSE(bytes.empty()) << name;
    auto decoded = decode(bytes);
    ASSERT_TRUE(decoded) << name << ": " << display_text(decoded.error());
    EXPECT_EQ(decoded->image.width(), 8u) << name;
    EXPECT_EQ(decoded->image.height(), 6u) << name;
    // Pixel (4, 3), in the middle of the image. The tolerance of 6 below allows for a codec that
    // does not return the exact colour.
    const std::uint8_t* p = decoded->image.row(3) + 4 * 4;
    EXPECT_NEAR(p[0], 0x33, 6) << name;
    EXPECT_NEAR(p[1], 0x66, 6) << name;
    EXPECT_NEAR(p[2], 0xcc, 6) << name;
  }
  // The last two entries check that case is ignored, both for a loader's format and for one of our
  // own.
  for (const char* extension : {"png", "jpg", "jpeg", "gif", "heic", "tiff", "webp", "HEIC", "Png"}) {
    EXPECT_TRUE(decodes_extension(extension)) << extension;
  }
  EXPECT_FALSE(decodes_extension("txt"));
  EXPECT_FALSE(decodes_extension(""));
}

// A little-endian TIFF of w × h pixels in one strip: `samples` of 8 bits (1 grey, 3 RGB), stored
// with `compression` as `data`, whose byte count the file states as `declared` (its real size
// when 0).
Bytes tiff_with_strip(std::uint32_t w, std::uint32_t h, std::uint16_t samples, std::uint16_t compression,
                      const Bytes& data, std::uint32_t declared = 0) {
  // Little-endian mark, the number 42, and the directory's position: right after these 8 bytes.
  Bytes file = {'I', 'I', 42, 0, 8, 0, 0, 0};
  constexpr std::uint32_t kEntries = 9;
  // 8 + 2 + 9 × 12 + 4 = 122. With three samples their bit depths take 6 bytes there, so the pixel
  // data starts at 128; with one sample it starts at 122.
  const std::uint32_t extra_at = 8 + 2 + kEntries * 12 + 4;  // the bits of three samples
  const std::uint32_t data_at = extra_at + (samples == 3 ? 6 : 0);
  // Tag, type (3 is 16 bits, 4 is 32 bits), count and value, in ascending tag order as TIFF
  // demands. Three bit depths do not fit in the 4-byte value, so that entry holds their position
  // instead.
  const std::uint32_t entries[kEntries][4] = {{256, 4, 1, w},
                                              {257, 4, 1, h},
                                              {258, 3, samples, samples == 3 ? extra_at : 8},
                                              {259, 3, 1, compression},
                                              {262, 3, 1, samples == 3 ? 2u : 1u},
                                              {273, 4, 1, data_at},
                                              {277, 3, 1, samples},
                                              {278, 4, 1, h},
                                              {279, 4, 1, declared ? declared : std::uint32_t(data.size())}};
  auto put16 = [&](std::uint32_t v) { file.push_back(std::uint8_t(v)), file.push_back(std::uint8_t(v >> 8)); };
  auto put32 = [&](std::uint32_t v) { put16(v & 0xffff), put16(v >> 16); };
  put16(kEntries);
  for (const auto& e : entries) {
    put16(e[0]), put16(e[1]), put32(e[2]);
    // A single 16-bit value fills the first half of the field and is padded, so the entry stays 12
    // bytes long.
    if (e[1] == 3 && e[2] == 1)
      put16(e[3]), put16(0);
    else
      put32(e[3]);
  }
  // No further directory: the file holds one image.
  put32(0);
  if (samples == 3) put16(8), put16(8), put16(8);
  file.insert(file.end(), data.begin(), data.end());
  return file;
}

// The same, grey and uncompressed, whose one strip holds 8 bytes of 0x80.
Bytes tiff_with_header(std::uint32_t w, std::uint32_t h) { return tiff_with_strip(w, h, 1, 1, Bytes(8, 0x80)); }

// `bytes` deflated.
Bytes deflated(const Bytes& bytes) {
  // compressBound is the worst case, so the buffer cannot be too small. compress2 then replaces
  // size with the length really used.
  uLongf size = compressBound(uLong(bytes.size()));
  Bytes out(size);
  compress2(out.data(), &size, bytes.data(), uLong(bytes.size()), 9);
  out.resize(size);
  return out;
}

// A JPEG whose frame declares `w` × `h` while its coded data is that of a small image, cut to
// `data_bytes` after its scan header when given.
Bytes jpeg_declaring(std::uint16_t w, std::uint16_t h, std::optional<std::size_t> data_bytes = std::nullopt) {
  Bytes jpeg = *encode_jpeg(test_image(64, 64), 1);
  // Starts after the 2-byte start marker; the bound keeps the last byte patched, i + 8, inside the
  // file.
  for (std::size_t i = 2; i + 8 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xff && jpeg[i + 1] == 0xc0) {  // the frame's height, then its width
      jpeg[i + 5] = std::uint8_t(h >> 8), jpeg[i + 6] = std::uint8_t(h);
      jpeg[i + 7] = std::uint8_t(w >> 8), jpeg[i + 8] = std::uint8_t(w);
    }
    if (data_bytes && jpeg[i] == 0xff && jpeg[i + 1] == 0xda) {
      // The segment's length counts its own two bytes but not the marker, so this is the position
      // of the first coded byte.
      const std::size_t scan = i + 2 + (std::size_t(jpeg[i + 2]) << 8 | jpeg[i + 3]);
      jpeg.resize(scan + *data_bytes);
      break;
    }
  }
  return jpeg;
}

// The highest memory use of the process so far, in KiB on Linux. It never falls, so a later
// reading minus an earlier one cannot wrap below zero.
std::size_t peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return std::size_t(usage.ru_maxrss);
}

// Tiny files that declare huge images are refused from their headers, before any pixel memory
// is allocated: the process's peak memory stays where it was.
TEST(Codecs, DeclaredSizeRefusedBeforeAllocating) {
  // A GIF whose logical screen is 20000 × 20000, with one 1 × 1 frame.
  const Bytes gif = {'G', 'I',  'F', '8', '9', 'a', 0x20, 0x4e, 0x20, 0x4e, 0x80, 0, 0, 0,    0,    0, 255, 255,
                     255, 0x2c, 0,   0,   0,   0,   1,    0,    1,    0,    0,    2, 2, 0x44, 0x01, 0, 0x3b};
  // 20000 × 20000 is 400 million pixels: the sides are allowed but the total of 268435456 is not.
  // 16000 × 16000 is 256 million and within both limits, so those files must fail for having too
  // little data.
  struct Case {
    const char* what;
    Bytes bytes;
    ImageError error;
  } cases[] = {
      {"gif screen at the side limit", gif, ImageError::TooLarge},
      {"png over the pixel limit", png_with_header(19999, 19999), ImageError::TooLarge},
      {"png too short for its rows", png_with_header(16000, 16000), ImageError::Decoding},
      {"tiff over the pixel limit", tiff_with_header(19999, 19999), ImageError::TooLarge},
      {"tiff too short for its strip", tiff_with_header(16000, 16000), ImageError::Decoding},
  };
  for (const auto& c : cases) {
    const std::size_t before = peak_rss_kib();
    auto result = decode(c.bytes);
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error(), c.error) << c.what;
    // As RGBA, 16000 × 16000 pixels would take about 977 MiB, so allocating them would far exceed
    // the 64 MiB allowed here.
    EXPECT_LT(peak_rss_kib() - before, 64u * 1024) << c.what << ": peak memory grew";
  }

  // Coded data that ends long before the declared image does: refused when it runs out, before the
  // rest is made up, in milliseconds and without the image's memory.
  const Bytes rows = deflated(Bytes(std::size_t(16000) * 3 * 16, 0x40));  // 16 rows of 16000 × 16000 RGB
  // Deflate shrinks data at most about 1032 times, so 768000000 bytes of RGB need at least some
  // 744000 bytes. The 819200 added here pass such an estimate, and the missing rows are only
  // noticed while inflating.
  Bytes padded = rows;
  padded.resize(rows.size() + (800u << 10));  // enough bytes that deflate could hold the image
  // 16384 × 16384 is exactly the pixel limit and 10752 × 18761 is below it, so the size check lets
  // them through. The last case declares 1 MiB more data than the file has.
  const struct {
    const char* what;
    Bytes bytes;
  } short_data[] = {
      {"jpeg frame of 16384 × 16384 over a small image's data", jpeg_declaring(16384, 16384)},
      {"jpeg of 10752 × 18761 cut after its scan header", jpeg_declaring(10752, 18761, 4)},
      {"deflate tiff too short for its rows", tiff_with_strip(16000, 16000, 3, 8, rows)},
      {"deflate tiff whose data ends after 16 rows", tiff_with_strip(16000, 16000, 3, 8, padded)},
      {"tiff whose strip runs past its end",
       tiff_with_strip(16000, 16000, 3, 8, padded, std::uint32_t(padded.size() + (1u << 20)))},
  };
  for (const auto& c : short_data) {
    const std::size_t before = peak_rss_kib();
    const auto begun = std::chrono::steady_clock::now();
    auto result = decode(c.bytes);
    const auto took = std::chrono::steady_clock::now() - begun;
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error(), ImageError::Decoding) << c.what;
    EXPECT_LT(peak_rss_kib() - before, 64u * 1024) << c.what << ": peak memory grew";
    // Filling in the missing part of such an image would take far longer than this, even if its
    // memory were never touched.
    EXPECT_LT(took, std::chrono::milliseconds(200)) << c.what;
  }
  // A small image stored in the same layout still decodes.
  auto small = decode(tiff_with_header(4, 2));
  ASSERT_TRUE(small);
  EXPECT_EQ(small->image.width(), 4u);
  EXPECT_EQ(small->image.row(1)[0], 0x80);
}

TEST(Pixels, PremultipliedRgba) {
  // The same colour twice, opaque and at alpha 128. The first must stay as it is; in the second,
  // 50 becomes 50 × 128 / 255 = 25.1, stored as 25.
  const Image image = Image::from_rgba(2, 1, {200, 100, 50, 255, 200, 100, 50, 128});
  auto p = pixels(image);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->data, (std::vector<std::uint8_t>{200, 100, 50, 255, 100, 50, 25, 128}));
  EXPECT_EQ(pixels(Image()).error(), ImageError::Graphics);
}

TEST(Resize, KeepsFlatColourAndAveragesWhenShrinking) {
  std::vector<std::uint8_t> checker(64 * 64 * 4);
  for (std::size_t i = 0; i < 64 * 64; ++i) {
    // Black and white alternate in both directions, so an average is about 127.5, while a scaler
    // that just picked pixels would give 0 or 255.
    const std::uint8_t v = ((i % 64) + (i / 64)) % 2 ? 255 : 0;
    checker[i * 4] = checker[i * 4 + 1] = checker[i * 4 + 2] = v;
    checker[i * 4 + 3] = 255;
  }
  auto half = resize(Image::from_rgba(64, 64, checker), 32, 32);
  ASSERT_TRUE(half);
  for (std::uint32_t y = 0; y < 32; ++y) {
    for (std::uint32_t x = 0; x < 32; ++x) {
      // The filter reaches 6 source pixels, or 3 output pixels, to each side. Output 2 has its
      // centre at 5 and is cut off; output 3, at 7, is not. At the far end 28 is the last whole
      // one.
      const bool edge = x < 3 || y < 3 || x > 28 || y > 28;  // the filter is cut off at the border
      ASSERT_NEAR(half->row(y)[x * 4], 128, edge ? 8 : 1) << x << "," << y;
      ASSERT_EQ(half->row(y)[x * 4 + 3], 255);
    }
  }
  // A flat colour with transparency stays that colour (no dark fringes from the transparent part).
  std::vector<std::uint8_t> flat(10 * 10 * 4);
  for (std::size_t i = 0; i < flat.size(); i += 4)
    flat[i] = 250, flat[i + 1] = 10, flat[i + 2] = 10, flat[i + 3] = i % 8 ? 0 : 255;
  auto up = resize(Image::from_rgba(10, 10, flat), 37, 23);
  ASSERT_TRUE(up);
  EXPECT_EQ(up->width(), 37u);
  for (std::size_t i = 0; i < up->bytes().size(); i += 4) {
    // Almost transparent pixels are left out: their colour comes from dividing by a tiny alpha,
    // which magnifies rounding errors.
    if (up->bytes()[i + 3] > 16) {
      ASSERT_NEAR(up->bytes()[i], 250, 3);
    }
  }
  EXPECT_EQ(resize(Image::from_rgba(64, 64, checker), 0, 10).error(), ImageError::Graphics);
}

}  // namespace
}  // namespace dornak::imaging::platform
