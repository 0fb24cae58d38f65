// The shot store: ids, the current shot and what replaces or removes entries.
#include <gtest/gtest.h>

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

TEST(Shots, InfoJsonWritesTheScaleAsAFloat) {
  EXPECT_EQ(json::write_compact(to_json(ShotInfo{7, 2880, 1800, 2})),
            R"({"id":7,"width":2880,"height":1800,"scale":2.0})");
}

}  // namespace
}  // namespace dornak::shots
