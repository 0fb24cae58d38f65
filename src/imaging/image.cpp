// The shared image type, the photograph test and cropping.
#include "imaging/image.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

namespace dornak::imaging {

std::string_view display_text(ImageError error) {
  switch (error) {
    case ImageError::Graphics: return "Bild konnte nicht verarbeitet werden";
    case ImageError::Encoding: return "Bild konnte nicht kodiert werden";
    case ImageError::Decoding: return "Datei ist kein lesbares Bild";
    case ImageError::TooLarge: return "Bild ist zu groß (höchstens 20000 × 20000 Pixel)";
  }
  return "Bild konnte nicht verarbeitet werden";
}

std::string_view debug_name(ImageError error) {
  switch (error) {
    case ImageError::Graphics: return "Graphics";
    case ImageError::Encoding: return "Encoding";
    case ImageError::Decoding: return "Decoding";
    case ImageError::TooLarge: return "TooLarge";
  }
  return "Graphics";
}

Image Image::from_rgba(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> rgba) {
  Image image;
  if (rgba.size() != std::size_t(width) * height * 4) return image;
  image.data_ = std::make_shared<const Data>(Data{width, height, std::move(rgba)});
  return image;
}

std::span<const std::uint8_t> Image::bytes() const {
  if (!data_) return {};
  return {data_->rgba.data(), data_->rgba.size()};
}

namespace {

// More than a fifth of up to 160 000 evenly spaced values of the first `available` of `n` pixels
// distinct; `value(i)` reads pixel i as premultiplied RGBA.
template <class Value>
bool mostly_distinct(std::uint64_t n, std::uint64_t available, Value value) {
  if (n == 0 || available == 0) return false;
  constexpr std::uint64_t kMaxSamples = 160000;
  const std::uint64_t step = (n + kMaxSamples - 1) / kMaxSamples;
  std::unordered_set<std::uint32_t> distinct;
  distinct.reserve(std::size_t(std::min(n, kMaxSamples)));
  std::uint64_t samples = 0;
  for (std::uint64_t i = 0; i < n && i < available; i += step) {
    distinct.insert(value(i));
    ++samples;
  }
  return samples > 0 && double(distinct.size()) / double(samples) > 0.2;
}

}  // namespace

bool looks_photographic(const Pixels& pixels) {
  return mostly_distinct(std::uint64_t(pixels.width) * pixels.height, pixels.data.size() / 4, [&](std::uint64_t i) {
    std::uint32_t value;
    std::memcpy(&value, pixels.data.data() + i * 4, 4);
    return value;
  });
}

bool looks_photographic(const Image& image) {
  const auto bytes = image.bytes();
  return mostly_distinct(std::uint64_t(image.width()) * image.height(), bytes.size() / 4, [&](std::uint64_t i) {
    std::uint8_t rgba[4];
    std::memcpy(rgba, bytes.data() + i * 4, 4);
    // Premultiplied as the analysis bitmap is, so both forms of an image agree.
    if (const unsigned a = rgba[3]; a != 255) {
      for (int c = 0; c < 3; ++c) rgba[c] = std::uint8_t((rgba[c] * a + 127) / 255);
    }
    std::uint32_t value;
    std::memcpy(&value, rgba, 4);
    return value;
  });
}

ImageResult<Image> crop(const Image& image, PixelRect rect) {
  if (image.empty() || rect.width == 0 || rect.height == 0 || rect.x < 0 || rect.y < 0 ||
      rect.x + rect.width > image.width() || rect.y + rect.height > image.height()) {
    return tl::unexpected(ImageError::Graphics);
  }
  std::vector<std::uint8_t> out(std::size_t(rect.width) * rect.height * 4);
  const std::size_t row_bytes = std::size_t(rect.width) * 4;
  for (std::uint32_t y = 0; y < rect.height; ++y) {
    std::memcpy(out.data() + y * row_bytes, image.row(std::uint32_t(rect.y) + y) + rect.x * 4, row_bytes);
  }
  return Image::from_rgba(rect.width, rect.height, std::move(out));
}

}  // namespace dornak::imaging
