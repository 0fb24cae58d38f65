// The layout's pixel work on small drawn images: paper under transparent parts, ink against the
// background each part sits on, the cuts into blocks, and the scaled image of a line.
#include "ocr/layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <ostream>
#include <vector>

namespace dornak::ocr::layout {

void PrintTo(const Block& b, std::ostream* out) {
  *out << "{" << b.left << ", " << b.top << ", " << b.right << ", " << b.bottom << "}";
}

namespace {

using Colour = std::array<std::uint8_t, 3>;

// An opaque image of `width` × `height` in `paper`, with `fill` painted into the given rectangles.
struct Drawing {
  std::uint32_t width, height;
  std::vector<std::uint8_t> rgba;

  Drawing(std::uint32_t w, std::uint32_t h, Colour paper) : width(w), height(h), rgba(std::size_t{w} * h * 4) {
    paint(0, 0, w, h, paper);
  }
  Drawing& paint(std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1, Colour fill) {
    for (std::uint32_t y = y0; y < y1; ++y)
      for (std::uint32_t x = x0; x < x1; ++x) {
        std::uint8_t* p = &rgba[(std::size_t{y} * width + x) * 4];
        p[0] = fill[0], p[1] = fill[1], p[2] = fill[2], p[3] = 255;
      }
    return *this;
  }
  // A stroke two pixels wide from (x0, y0) down to the right, `n` rows long: no row or column of
  // it is of one colour, as in a letter.
  Drawing& stroke(std::uint32_t x0, std::uint32_t y0, std::uint32_t n, Colour fill) {
    for (std::uint32_t i = 0; i < n; ++i) paint(x0 + i, y0 + i, x0 + i + 2, y0 + i + 1, fill);
    return *this;
  }
  RgbaView view() const { return {rgba.data(), width, height, 0, true}; }
};

// An ink image (255 is paper) with ink (0) in the given rectangles.
std::vector<std::uint8_t> ink(std::uint32_t width, std::uint32_t height,
                              const std::vector<std::array<std::uint32_t, 4>>& inked) {
  std::vector<std::uint8_t> out(std::size_t{width} * height, 255);
  for (const auto& [x0, y0, x1, y1] : inked)
    for (std::uint32_t y = y0; y < y1; ++y)
      for (std::uint32_t x = x0; x < x1; ++x) out[std::size_t{y} * width + x] = 0;
  return out;
}

TEST(Layout, TransparentPartsAreWhitePaperWhateverTheAlphaConvention) {
  // A row of four pixels, 8 bytes of padding after it: clear, half red (straight and
  // premultiplied), opaque blue.
  const std::vector<std::uint8_t> straight = {9, 9, 9,   0,   255, 0, 0, 128, 255, 0, 0, 128,
                                              0, 0, 255, 255, 7,   7, 7, 7,   7,   7, 7, 7};
  const std::vector<std::uint8_t> premultiplied = {0, 0, 0,   0,   128, 0, 0, 128, 128, 0, 0, 128,
                                                   0, 0, 255, 255, 7,   7, 7, 7,   7,   7, 7, 7};
  const std::vector<std::uint8_t> expected = {255, 255, 255, 255, 127, 127, 255, 127, 127, 0, 0, 255};
  EXPECT_EQ(over_white({straight.data(), 4, 1, 24, false}).px, expected);
  EXPECT_EQ(over_white({premultiplied.data(), 4, 1, 24, true}).px, expected);
  EXPECT_EQ(luminance(over_white({straight.data(), 4, 1, 24, false})), (std::vector<std::uint8_t>{255, 165, 165, 28}));
}

TEST(Layout, InkIsTheDistanceFromTheBackgroundEachPartSitsOn) {
  const Colour white{255, 255, 255}, orange{255, 140, 0}, black{0, 0, 0};
  // A white letter's stroke on an orange bar, a black one on the white page below it.
  Drawing page(200, 80, white);
  page.paint(0, 10, 200, 50, orange).stroke(40, 25, 10, white).stroke(120, 60, 10, black);
  const Rgb rgb = over_white(page.view());
  const std::vector<std::uint8_t> inked = ink_map(rgb);
  ASSERT_EQ(inked.size(), std::size_t{200} * 80);
  const auto at = [&](std::uint32_t x, std::uint32_t y) { return int(inked[std::size_t{y} * 200 + x]); };
  EXPECT_EQ(at(45, 30), 0) << "white on orange reads as full ink";
  EXPECT_EQ(at(125, 65), 0) << "black on white reads as full ink";
  EXPECT_EQ(at(10, 30), 255) << "the bar itself is paper";
  EXPECT_EQ(at(10, 5), 255) << "the page is paper";

  const std::vector<std::uint8_t> plain = ink_map(over_white(Drawing(70, 20, orange).view()));
  EXPECT_EQ(plain, std::vector<std::uint8_t>(70 * 20, 255)) << "one colour all over is blank paper";
  EXPECT_TRUE(ink_map(Rgb{}).empty());
}

TEST(Layout, BlocksAreCutAlongWideBlankRowsAndColumns) {
  const struct {
    const char* what;
    std::uint32_t width, height;
    std::vector<std::array<std::uint32_t, 4>> inked;
    std::vector<Block> blocks;
  } cases[] = {
      {"nothing inked", 300, 100, {}, {}},
      {"two lines far apart, cut in the middle of their gap",
       300,
       100,
       {{10, 10, 200, 22}, {10, 60, 200, 72}},
       {{0, 0, 300, 41}, {0, 41, 300, 100}}},
      {"the dots of an umlaut stay with their letter", 300, 40, {{10, 5, 14, 8}, {10, 10, 22, 22}}, {{0, 0, 300, 40}}},
      {"three lines in two columns: the columns first, then their lines",
       300,
       80,
       {{10, 10, 100, 20},
        {150, 10, 250, 20},
        {10, 30, 100, 40},
        {150, 30, 250, 40},
        {10, 50, 100, 60},
        {150, 50, 250, 60}},
       {{0, 0, 125, 25},
        {0, 25, 125, 45},
        {0, 45, 125, 80},
        {125, 0, 300, 25},
        {125, 25, 300, 45},
        {125, 45, 300, 80}}},
      {"two columns of one line are one line", 300, 40, {{10, 10, 100, 20}, {150, 10, 250, 20}}, {{0, 0, 300, 40}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(blocks(ink(c.width, c.height, c.inked), c.width, c.height), c.blocks) << c.what;
  }
}

TEST(Layout, ALineImageHasItsMarginAndIsScaledUpWhenSmall) {
  // Ink that grows by one from column to column, 255 at most.
  const std::uint32_t width = 240, height = 120;
  std::vector<std::uint8_t> ramp(std::size_t{width} * height);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) ramp[std::size_t{y} * width + x] = std::uint8_t(std::min(x, 255u));

  // A tall line needs no scaling: the part around it, margins of half and a quarter of its height.
  const LineImage tall = line_image(ramp, width, height, {40, 30, 140, 70});
  EXPECT_EQ(tall.scale, 1);
  EXPECT_EQ(tall.width, 100 + 2 * 20);
  EXPECT_EQ(tall.height, 40 + 2 * 10);
  EXPECT_EQ(tall.grey.front(), 20);
  EXPECT_EQ(tall.grey.back(), 159);

  // A line 16 high is read at twice its size; the margin stops at the image's edge.
  const LineImage small = line_image(ramp, width, height, {2, 0, 50, 16});
  EXPECT_EQ(small.scale, 2);
  EXPECT_EQ(small.width, (50 + 8) * 2);
  EXPECT_EQ(small.height, (16 + 4) * 2);
  EXPECT_EQ(small.grey.size(), std::size_t(small.width) * std::size_t(small.height));
  EXPECT_EQ(small.grey[0], 0);

  // A tiny one at most three times.
  EXPECT_EQ(line_image(ramp, width, height, {100, 50, 110, 54}).scale, 3);
}

}  // namespace
}  // namespace dornak::ocr::layout
