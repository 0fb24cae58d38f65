// The image type that captures, the shot store, saving and recognition pass around, the error of
// every image operation, the analysis bitmap `Pixels` and the photograph test.
//
// An `Image` is an immutable RGBA bitmap shared by reference, so handing it from the capture to
// the shot store or to a worker thread never copies the pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "core/geometry.h"
#include "core/result.h"

namespace dornak::imaging {

// The error of every image operation, with its display text.
enum class ImageError : std::uint8_t {
  Graphics = 0,  // "Bild konnte nicht verarbeitet werden"
  Encoding = 1,  // "Bild konnte nicht kodiert werden"
  Decoding = 2,  // "Datei ist kein lesbares Bild"
  TooLarge = 3,  // the image is larger than kMaxDecodedSide in either direction or than kMaxDecodedPixels
};

std::string_view display_text(ImageError error);
// The variant's name ("Graphics", …).
std::string_view debug_name(ImageError error);

template <class T>
using ImageResult = Result<T, ImageError>;

// Decoding refuses larger images instead of allocating gigabytes for a hostile file.
inline constexpr std::uint32_t kMaxDecodedSide = 20000;
// and images of more pixels than 1 GiB of RGBA holds, whatever their sides.
inline constexpr std::uint64_t kMaxDecodedPixels = std::uint64_t(1) << 28;

// Whether a declared size stays within both limits; checked before any pixel memory exists.
constexpr bool decodable_size(std::uint64_t width, std::uint64_t height) {
  return width <= kMaxDecodedSide && height <= kMaxDecodedSide && width * height <= kMaxDecodedPixels;
}

using geometry::PixelRect;

// The memory of an image's pixels, uninitialised when allocated. Large buffers are mapped with
// transparent huge pages advised: the first touch of a fresh 60 MB buffer (a 5K screen) in 4 KiB
// pages costs hundreds of milliseconds on some machines, in 2 MiB pages a few.
//
// A shared buffer lies in shared memory (a memfd) that another process can map through `fd()`:
// the selection overlay's page takes a frozen display image that way, without a copy. Shared
// memory comes in 4 KiB pages, so a large shared buffer given back is kept (two at most), pages
// and all, for the next shared buffer of about its size.
class PixelBuffer {
 public:
  PixelBuffer() = default;
  static PixelBuffer allocate(std::size_t size);
  // A private buffer when shared memory cannot be had.
  static PixelBuffer allocate_shared(std::size_t size);
  explicit PixelBuffer(std::vector<std::uint8_t> bytes);
  PixelBuffer(PixelBuffer&& other) noexcept;
  PixelBuffer& operator=(PixelBuffer&& other) noexcept;
  PixelBuffer(const PixelBuffer&) = delete;
  PixelBuffer& operator=(const PixelBuffer&) = delete;
  ~PixelBuffer();

  std::uint8_t* data() { return data_; }
  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  // The shared memory holding the buffer from its first byte, owned by the buffer; -1 if private.
  int fd() const { return fd_; }

 private:
  void release();
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  void* mapping_ = nullptr;  // the mapping of a large or shared buffer, else null
  std::size_t mapped_ = 0;
  int fd_ = -1;
  std::vector<std::uint8_t> vector_;  // the memory of a small or handed-over buffer
};

// Eight bits per component, R G B A in memory, straight (not premultiplied) alpha, rows of
// width × 4 bytes without gaps. Captures of the screen are opaque (alpha 255).
class Image {
 public:
  Image() = default;
  // Takes over `rgba`, which must hold width × height × 4 bytes (else the image is empty).
  static Image from_rgba(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> rgba);
  // The same for pixels written into a buffer of `PixelBuffer::allocate`.
  static Image from_pixels(std::uint32_t width, std::uint32_t height, PixelBuffer pixels);

  std::uint32_t width() const { return data_ ? data_->width : 0; }
  std::uint32_t height() const { return data_ ? data_->height : 0; }
  std::size_t stride() const { return std::size_t(width()) * 4; }
  bool empty() const { return !data_ || data_->width == 0 || data_->height == 0; }
  std::span<const std::uint8_t> bytes() const;
  const std::uint8_t* row(std::uint32_t y) const { return data_->rgba.data() + std::size_t(y) * stride(); }
  // The shared memory of the pixels (PixelBuffer::fd), -1 when they are private.
  int shared_fd() const { return data_ ? data_->rgba.fd() : -1; }
  // Whether two handles share the same pixels.
  bool same_as(const Image& other) const { return data_ == other.data_; }

 private:
  struct Data {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    PixelBuffer rgba;
  };
  std::shared_ptr<const Data> data_;
};

// A bitmap read from an image for analysis: R G B A bytes, colour premultiplied by alpha.
struct Pixels {
  std::vector<std::uint8_t> data;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Whether the image looks like a photograph: more than a fifth of up to 160 000 evenly spaced
// samples are distinct RGBA values. Saving uses it to choose JPEG.
bool looks_photographic(const Pixels& pixels);
// The same test read straight from the image's samples, without making the whole bitmap.
bool looks_photographic(const Image& image);

// The part of `image` inside `rect`; a rectangle that is empty or reaches outside the image gives
// `Graphics`.
ImageResult<Image> crop(const Image& image, PixelRect rect);

}  // namespace dornak::imaging
