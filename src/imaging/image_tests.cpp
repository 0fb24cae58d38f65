// Pixel buffers, the photograph test and cropping.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "imaging/image.h"

namespace dornak::imaging {
namespace {

Pixels uniform(std::uint32_t w, std::uint32_t h, std::uint32_t value) {
  Pixels p{std::vector<std::uint8_t>(std::size_t(w) * h * 4), w, h};
  for (std::size_t i = 0; i < p.data.size(); i += 4) std::memcpy(&p.data[i], &value, 4);
  return p;
}

// Every odd pixel distinct, every even pixel the same: photographic only when odd pixels are sampled.
Pixels alternating(std::uint32_t w, std::uint32_t h) {
  Pixels p = uniform(w, h, 0xff000000);
  for (std::uint32_t i = 1; i < w * h; i += 2) std::memcpy(&p.data[i * 4], &i, 3);
  return p;
}

TEST(LooksPhotographic, SamplingAndThreshold) {
  EXPECT_TRUE(looks_photographic(uniform(1, 1, 0xff123456)));
  EXPECT_FALSE(looks_photographic(uniform(1000, 700, 0xff123456)));
  EXPECT_FALSE(looks_photographic(Pixels{}));
  EXPECT_FALSE(looks_photographic(Pixels{{}, 10, 10}));

  EXPECT_TRUE(looks_photographic(alternating(400, 400))) << "160 000 pixels are all sampled";
  EXPECT_FALSE(looks_photographic(alternating(400, 401))) << "every second pixel: only the even ones";

  Pixels alpha = uniform(2, 1, 0xff102030);
  alpha.data[7] = 0x80;  // differs in alpha only: two distinct of two
  EXPECT_TRUE(looks_photographic(alpha));

  // Exactly a fifth distinct is not enough.
  Pixels fifth = uniform(10, 1, 0xff000000);
  fifth.data[4] = 1;
  EXPECT_FALSE(looks_photographic(fifth));
  fifth.data[8] = 2;
  EXPECT_TRUE(looks_photographic(fifth));
}

// Read from the image itself, the test gives what it gives on the image's analysis bitmap.
TEST(LooksPhotographic, FromTheImageAsFromItsBitmap) {
  auto image = [](const Pixels& p) { return Image::from_rgba(p.width, p.height, p.data); };
  for (const Pixels& opaque : {uniform(1000, 700, 0xff123456), alternating(400, 400), alternating(400, 401)}) {
    EXPECT_EQ(looks_photographic(image(opaque)), looks_photographic(opaque)) << opaque.width << "x" << opaque.height;
  }
  EXPECT_FALSE(looks_photographic(Image{}));

  // Ten transparent pixels of ten colours are one value once premultiplied.
  Pixels clear = uniform(10, 1, 0);
  for (std::uint8_t i = 0; i < 10; ++i) clear.data[i * 4] = i;
  EXPECT_FALSE(looks_photographic(image(clear)));
}

TEST(PixelBuffer, SmallAndMappedBuffersHoldTheirPixelsThroughMovesAndCrops) {
  // Below and above the size from which buffers are mapped on their own.
  for (const std::uint32_t side : {8u, 1024u}) {
    SCOPED_TRACE(side);
    PixelBuffer buffer = PixelBuffer::allocate(std::size_t(side) * side * 4);
    ASSERT_EQ(buffer.size(), std::size_t(side) * side * 4);
    for (std::size_t i = 0; i < buffer.size(); ++i) buffer.data()[i] = std::uint8_t(i * 7);
    PixelBuffer moved = std::move(buffer);
    EXPECT_EQ(buffer.size(), 0u);
    const Image image = Image::from_pixels(side, side, std::move(moved));
    ASSERT_EQ(image.width(), side);
    EXPECT_EQ(image.row(side - 1)[side * 4 - 1], std::uint8_t((std::size_t(side) * side * 4 - 1) * 7));
    auto part = crop(image, {1, 1, side - 2, side - 2});
    ASSERT_TRUE(part);
    EXPECT_EQ(std::memcmp(part->row(0), image.row(1) + 4, std::size_t(side - 2) * 4), 0);
  }
  // A buffer of the wrong size makes no image.
  EXPECT_TRUE(Image::from_pixels(2, 2, PixelBuffer::allocate(15)).empty());
}

TEST(PixelBuffer, SharedBuffersHoldTheirPixelsInTheirMemoryAndLargeOnesServeTheNextOfTheirSize) {
  const auto fill = [](PixelBuffer& buffer, std::uint8_t seed) {
    for (std::size_t i = 0; i < buffer.size(); ++i) buffer.data()[i] = std::uint8_t(i * 13 + seed);
  };
  const auto memory_holds = [](int fd, const std::uint8_t* pixels, std::size_t size) {
    std::vector<std::uint8_t> read(size);
    return pread(fd, read.data(), size, 0) == ssize_t(size) && std::memcmp(read.data(), pixels, size) == 0;
  };
  EXPECT_EQ(PixelBuffer::allocate(std::size_t(4) << 20).fd(), -1);
  for (const std::uint32_t side : {8u, 1024u}) {
    SCOPED_TRACE(side);
    const std::size_t size = std::size_t(side) * side * 4;
    PixelBuffer buffer = PixelBuffer::allocate_shared(size);
    ASSERT_GE(buffer.fd(), 0);
    fill(buffer, 1);
    const Image image = Image::from_pixels(side, side, std::move(buffer));
    ASSERT_GE(image.shared_fd(), 0);
    EXPECT_TRUE(memory_holds(image.shared_fd(), image.row(0), size));
  }

  // 4 MiB given back serves the next 4 MiB with the same memory; 9 MiB is more than it holds.
  const std::size_t size = std::size_t(4) << 20;
  PixelBuffer first = PixelBuffer::allocate_shared(size);
  fill(first, 2);
  const std::uint8_t* memory = first.data();
  first = PixelBuffer();
  PixelBuffer again = PixelBuffer::allocate_shared(size);
  EXPECT_EQ(again.data(), memory);
  fill(again, 3);
  EXPECT_TRUE(memory_holds(again.fd(), again.data(), size));
  PixelBuffer larger = PixelBuffer::allocate_shared(std::size_t(9) << 20);
  EXPECT_NE(larger.data(), memory);
  EXPECT_EQ(larger.size(), std::size_t(9) << 20);
}

// Waits (at most 5 s) until no shared buffer is kept.
bool none_kept() {
  const auto start = std::chrono::steady_clock::now();
  while (PixelBuffer::kept_shared() > 0 && std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return PixelBuffer::kept_shared() == 0;
}

TEST(PixelBuffer, ASharedBufferGivenBackIsKeptOnlyForItsHold) {
  const std::size_t size = std::size_t(4) << 20;
  PixelBuffer::hold_shared_for(std::chrono::milliseconds(0));  // what earlier tests left goes
  ASSERT_TRUE(none_kept());
  PixelBuffer::hold_shared_for(std::chrono::milliseconds(300));
  PixelBuffer first = PixelBuffer::allocate_shared(size);
  const std::uint8_t* memory = first.data();
  first = PixelBuffer();
  EXPECT_EQ(PixelBuffer::kept_shared(), 1u);
  // Within the hold the next one of its size takes it; given back again, it is kept anew.
  PixelBuffer again = PixelBuffer::allocate_shared(size);
  EXPECT_EQ(again.data(), memory);
  again = PixelBuffer();
  const auto given_back = std::chrono::steady_clock::now();
  EXPECT_EQ(PixelBuffer::kept_shared(), 1u);
  EXPECT_TRUE(none_kept());
  EXPECT_GE(std::chrono::steady_clock::now() - given_back, std::chrono::milliseconds(250));
  PixelBuffer::hold_shared_for(PixelBuffer::kSharedHold);
}

TEST(Crop, InsideTheImageOnly) {
  std::vector<std::uint8_t> rgba(4 * 3 * 4);
  for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = std::uint8_t(i);
  Image image = Image::from_rgba(4, 3, rgba);
  auto part = crop(image, {1, 1, 2, 2});
  ASSERT_TRUE(part);
  EXPECT_EQ(part->width(), 2u);
  EXPECT_EQ(part->row(1)[0], rgba[(2 * 4 + 1) * 4]);
  EXPECT_EQ(crop(image, {0, 0, 0, 3}).error(), ImageError::Graphics);
  EXPECT_EQ(crop(image, {3, 0, 2, 1}).error(), ImageError::Graphics);
  EXPECT_EQ(crop(image, {-1, 0, 1, 1}).error(), ImageError::Graphics);
  EXPECT_TRUE(Image::from_rgba(4, 4, rgba).empty()) << "a buffer of the wrong size makes no image";
}

}  // namespace
}  // namespace dornak::imaging
