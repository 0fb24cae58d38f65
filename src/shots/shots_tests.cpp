// The shot store: ids, the current shot and what replaces or removes entries; pixels and PNG
// made from each other on demand, and the current shot's pixels let go after their hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "imaging/platform/images.h"
#include "shots/shots.h"

namespace dornak::shots {
namespace {

imaging::Image image(std::uint32_t w, std::uint32_t h) {
  return imaging::Image::from_rgba(w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4, 0xff));
}

TEST(Shots, IdsCountFromOneAndDeliveriesReplaceEachOther) {
  Shots shots;
  const auto frozen = shots.insert(image(4, 3), {1, 2, 3}, "image/png", 2);
  EXPECT_EQ(frozen, (ShotInfo{1, 4, 3, 2}));
  const auto first = shots.insert(image(2, 2), {4}, "image/png", 1);
  EXPECT_EQ(first.id, 2u);
  EXPECT_EQ(shots.current(), std::nullopt);

  shots.make_current(first.id);
  shots.make_current(first.id);  // again: nothing removed
  EXPECT_EQ(shots.current(), first);
  shots.remove(first.id);  // the current shot stays
  EXPECT_EQ(shots.bytes(first.id), (std::vector<std::uint8_t>{4}));

  const auto second = shots.insert(image(2, 2), {5}, "image/png", 1);
  shots.make_current(second.id);
  EXPECT_EQ(shots.bytes(first.id), std::nullopt);
  EXPECT_EQ(shots.info(first.id), std::nullopt);
  EXPECT_EQ(shots.image(second.id)->image.width(), 2u);
  EXPECT_EQ(shots.media_type(second.id), "image/png");

  shots.remove(frozen.id);
  EXPECT_EQ(shots.image(frozen.id), std::nullopt);
  EXPECT_EQ(shots.size(), 1u);
}

TEST(Shots, CounterWrapsAndReplacesAnEntryLeftUnderTheId) {
  Shots shots(0xfffffffeu);
  EXPECT_EQ(shots.insert(image(1, 1), {}, "image/png", 1).id, 0xffffffffu);
  Shots wrapped(0xffffffffu);
  EXPECT_EQ(wrapped.insert(image(1, 1), {1}, "image/png", 1).id, 0u);
}

// Pixels that differ from one to the next, so that a PNG round trip shows they are these.
imaging::Image pattern(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> rgba(std::size_t(w) * h * 4);
  for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = (i % 4 == 3) ? 255 : std::uint8_t(i * 7);
  return imaging::Image::from_rgba(w, h, std::move(rgba));
}

bool same_pixels(const imaging::Image& a, const imaging::Image& b) {
  return a.width() == b.width() && a.height() == b.height() && std::ranges::equal(a.bytes(), b.bytes());
}

TEST(Shots, AnEntryMakesThePngOrThePixelsItWasStoredWithout) {
  Shots shots;
  const imaging::Image capture = pattern(40, 30);
  const auto stored = shots.insert(capture, {}, "image/png", 2);
  const auto png = shots.bytes(stored.id);
  ASSERT_TRUE(png && !png->empty());
  EXPECT_EQ(shots.bytes(stored.id), png) << "encoded once, then kept";
  auto decoded = imaging::platform::decode(*png);
  ASSERT_TRUE(decoded);
  EXPECT_TRUE(same_pixels(decoded->image, capture));
  EXPECT_EQ(decoded->scale, 2);

  // A PNG alone (a pin) gives its pixels when asked, and keeps only its PNG.
  const auto pin = shots.insert_encoded(*png, 40, 30, "image/png", 2);
  EXPECT_EQ(shots.info(pin.id), (ShotInfo{pin.id, 40, 30, 2}));
  EXPECT_FALSE(shots.holds_pixels(pin.id));
  auto pixels = shots.image(pin.id);
  ASSERT_TRUE(pixels);
  EXPECT_TRUE(same_pixels(pixels->image, capture));
  EXPECT_EQ(pixels->scale, 2);
  EXPECT_FALSE(shots.holds_pixels(pin.id));
  EXPECT_EQ(shots.bytes(pin.id), png);

  // Bytes that do not decode give no pixels, and the entry stays as it was.
  const auto broken = shots.insert_encoded({1, 2, 3}, 4, 4, "image/png", 1);
  EXPECT_EQ(shots.image(broken.id), std::nullopt);
  EXPECT_EQ(shots.bytes(broken.id), (std::vector<std::uint8_t>{1, 2, 3}));
}

// Waits (at most 5 s) until the entry holds its pixels or not.
bool holds_pixels_soon(const Shots& shots, std::uint32_t id, bool holds) {
  const auto start = std::chrono::steady_clock::now();
  while (shots.holds_pixels(id) != holds && std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return shots.holds_pixels(id) == holds;
}

TEST(Shots, TheCurrentShotLetsGoOfItsPixelsOnceNothingAskedForThemForItsHold) {
  using namespace std::chrono_literals;
  Shots shots(0, 300ms);
  const imaging::Image capture = pattern(64, 48);
  const auto frozen = shots.insert(pattern(8, 8), {}, "image/png", 1);
  const auto shot = shots.insert(capture, {}, "image/png", 1);
  shots.make_current(shot.id);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(shots.image(shot.id));
  EXPECT_TRUE(shots.holds_pixels(shot.id));
  ASSERT_TRUE(holds_pixels_soon(shots, shot.id, false));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);
  EXPECT_TRUE(shots.holds_pixels(frozen.id)) << "only the current shot lets go";

  // Its PNG stays and gives the same pixels back, which it then holds for another hold.
  auto again = shots.image(shot.id);
  ASSERT_TRUE(again);
  EXPECT_TRUE(same_pixels(again->image, capture));
  EXPECT_TRUE(shots.holds_pixels(shot.id));
  EXPECT_TRUE(holds_pixels_soon(shots, shot.id, false));
  EXPECT_EQ(shots.current(), shot);
}

TEST(Shots, InfoJsonWritesTheScaleAsAFloat) {
  EXPECT_EQ(json::write_compact(to_json(ShotInfo{7, 2880, 1800, 2})),
            R"({"id":7,"width":2880,"height":1800,"scale":2.0})");
}

}  // namespace
}  // namespace dornak::shots
