// The page layout of a screen area, before any engine reads it: the image laid over white paper,
// its grey copy for the code reader, the ink image the text engines read, its blocks for reading
// ahead, and the scaled image of one text line. Plain pixel work, with no engine in it; the engines
// (tesseract, ZXing) that read these images sit in ocr/platform/recognition.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace dornak::ocr {

// An image as 8-bit RGBA rows. Transparent parts read as white paper.
struct RgbaView {
  const std::uint8_t* data = nullptr;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t stride = 0;     // bytes per row; 0 means width * 4
  bool premultiplied = true;  // colour multiplied by alpha (imaging's Pixels), else straight (Image)
};

namespace layout {

// The image laid over white, so that transparent parts read as paper, not as ink: 3 bytes a pixel.
struct Rgb {
  std::vector<std::uint8_t> px;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  const std::uint8_t* at(std::uint32_t x, std::uint32_t y) const {
    return px.data() + (std::size_t{y} * width + x) * 3;
  }
};

Rgb over_white(const RgbaView& image);

// The grey image the code reader reads.
std::vector<std::uint8_t> luminance(const Rgb& rgb);

// The grey image the text engines read: every pixel by how far its colour is from the background
// it sits on, so that text reads as dark ink on white paper whatever the colours. A plain grey
// copy loses text whose brightness is close to that of its background (white on an orange bar),
// and one threshold for the whole image cannot serve dark and light bars at once.
//
// The background is found by cutting the image along lines of one colour (the margins around
// bars, columns, lines and words), as a page is cut into blocks; each part takes the colour of
// the line next to it as its background. Rows are cut only in parts wide enough not to be a
// single letter, and columns only at gaps wider than a letter's, so that no stroke of a letter
// is taken for background.
std::vector<std::uint8_t> ink_map(const Rgb& rgb);

// A text line's box as the layout analysis gives it, in image coordinates.
struct Box {
  int left = 0, top = 0, right = 0, bottom = 0;
};

// A rectangle of the ink image: the columns [left, right) of the rows [top, bottom).
struct Block {
  std::uint32_t left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const Block&) const = default;
};

// The ink image cut into blocks along blank rows and columns, as a page is cut into columns and
// paragraphs, for reading ahead: each block is laid out on an engine of its own, and the cuts
// are chosen so that its lines mostly are the whole image's. No text line crosses a blank row of
// its block. A run of blank rows makes a cut only when it is wide against the ink beside it (a
// quarter of the taller neighbour, within kMinRowGap and kMaxRowGap rows), because the gap
// between the dots of an "Ü" and its letter is blank too. A block is cut into columns first,
// along blank gaps as wide as kColumnGap, but only when it holds at least kColumnLines runs of
// ink rows: beside so many lines the layout keeps columns apart, while a lone band holding lines
// of two columns is read as one line, and words of one or two lines far apart are one line in
// the layout too. Each cut lies in the middle of its run. Blocks without ink are left out.
std::vector<Block> blocks(const std::vector<std::uint8_t>& ink, std::uint32_t width, std::uint32_t height);

// The part of the ink image around `box`, with a margin for what the layout left outside it
// (a full stop, the dots of an umlaut), scaled up when the line is small.
struct LineImage {
  std::vector<std::uint8_t> grey;
  int width = 0, height = 0;
  double scale = 1;
};
LineImage line_image(const std::vector<std::uint8_t>& ink, std::uint32_t width, std::uint32_t height, const Box& box);

}  // namespace layout
}  // namespace dornak::ocr
