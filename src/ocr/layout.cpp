// The layout's pixel work: paper, ink, blocks and line images.
#include "ocr/layout.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace dornak::ocr::layout {
namespace {

// The line engines read a line scaled so that its box is at least this tall: below it full stops,
// commas and the dots of umlauts get lost as specks.
constexpr double kLineHeight = 32;
constexpr double kMaxLineScale = 3;
// Blank rows that cut the image into blocks: at least and at most this many; blank columns: at
// least this many, several times a word space of screen text, in a block of this many lines.
constexpr std::uint32_t kMinRowGap = 3;
constexpr std::uint32_t kMaxRowGap = 24;
constexpr std::uint32_t kColumnGap = 40;
constexpr std::size_t kColumnLines = 3;

class InkMap {
 public:
  explicit InkMap(const Rgb& rgb) : rgb_(rgb), ink_(std::size_t{rgb.width} * rgb.height, 255) {}

  std::vector<std::uint8_t> take() && {
    if (rgb_.width && rgb_.height) part(0, 0, rgb_.width, rgb_.height, common_colour(), true, 0);
    return std::move(ink_);
  }

 private:
  using Colour = std::array<int, 3>;
  static constexpr int kTolerance = 16;  // spread of a line's channels that still is one colour
  // A part this wide may be cut along its rows, and a uniform line this long may give the parts
  // beside it a background of its own colour.
  static constexpr std::uint32_t kMinRowCut = 64;
  static constexpr std::uint32_t kMinColumnGap = 8;  // uniform columns that make a cut
  static constexpr int kMaxDepth = 8;
  static constexpr int kPaper = 16;     // a distance from the background that still is paper
  static constexpr int kFullInk = 192;  // a distance that reads as full ink

  // The most common colour, on a sample of the pixels, for an image with no uniform line at all.
  Colour common_colour() const {
    std::vector<std::uint32_t> bins(4096);
    for (std::uint32_t y = 0; y < rgb_.height; y += 4)
      for (std::uint32_t x = 0; x < rgb_.width; x += 4) {
        const std::uint8_t* p = rgb_.at(x, y);
        ++bins[(p[0] >> 4) << 8 | (p[1] >> 4) << 4 | (p[2] >> 4)];
      }
    auto bin = static_cast<int>(std::max_element(bins.begin(), bins.end()) - bins.begin());
    return {((bin >> 8) << 4) + 8, (((bin >> 4) & 15) << 4) + 8, ((bin & 15) << 4) + 8};
  }

  static bool same(const Colour& a, const Colour& b) {
    return std::abs(a[0] - b[0]) <= kTolerance && std::abs(a[1] - b[1]) <= kTolerance &&
           std::abs(a[2] - b[2]) <= kTolerance;
  }

  // Whether the pixels from `first` on, `count` of them `step` bytes apart, are of one colour.
  static bool uniform(const std::uint8_t* first, std::uint32_t count, std::size_t step, Colour& colour) {
    int lo[3] = {first[0], first[1], first[2]}, hi[3] = {lo[0], lo[1], lo[2]};
    for (const std::uint8_t* p = first; count--; p += step)
      for (int c = 0; c < 3; ++c) {
        lo[c] = std::min<int>(lo[c], p[c]);
        hi[c] = std::max<int>(hi[c], p[c]);
        if (hi[c] - lo[c] > kTolerance) return false;
      }
    for (int c = 0; c < 3; ++c) colour[c] = (lo[c] + hi[c]) / 2;
    return true;
  }

  // Cuts the part [x0, x1) × [y0, y1) along uniform rows (or columns), in the given direction
  // first; a part that cannot be cut is painted against `background`.
  void part(std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1, Colour background, bool rows,
            int depth) {
    if (depth < kMaxDepth) {
      if (cut(x0, y0, x1, y1, background, rows, depth)) return;
      if (cut(x0, y0, x1, y1, background, !rows, depth)) return;
    }
    paint(x0, y0, x1, y1, background);
  }

  bool cut(std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1, const Colour& background, bool rows,
           int depth) {
    std::uint32_t along = rows ? x1 - x0 : y1 - y0;  // length of one line
    std::uint32_t lo = rows ? y0 : x0, hi = rows ? y1 : x1;
    if (rows && along < kMinRowCut) return false;
    std::size_t step = rows ? 3 : std::size_t{rgb_.width} * 3;
    std::vector<char> flat(hi - lo);
    std::vector<Colour> colours(hi - lo);
    for (std::uint32_t i = lo; i < hi; ++i)
      flat[i - lo] = uniform(rows ? rgb_.at(x0, i) : rgb_.at(i, y0), along, step, colours[i - lo]);
    if (!rows) {
      // Only runs of columns of one colour wider than a gap between letters separate parts: the
      // gaps beside a letter's stem and the stem itself are not one.
      for (std::uint32_t i = 0; i < flat.size();) {
        std::uint32_t j = i + 1;
        if (flat[i])
          while (j < flat.size() && flat[j] && same(colours[j], colours[i])) ++j;
        if (flat[i] && j - i < kMinColumnGap) std::fill(flat.begin() + i, flat.begin() + j, 0);
        i = j;
      }
    }
    // The parts between uniform lines; nothing to cut when there is one part as large as this one.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> parts;
    for (std::uint32_t i = 0; i < flat.size();) {
      if (flat[i]) {
        ++i;
        continue;
      }
      std::uint32_t j = i;
      while (j < flat.size() && !flat[j]) ++j;
      parts.emplace_back(i, j);
      i = j;
    }
    if (parts.size() == 1 && parts[0].first == 0 && parts[0].second == flat.size()) return false;
    // How many lines of the colour of line `i` lie next to each other from `i` on, going `dir`.
    auto thickness = [&](std::uint32_t i, int dir) {
      std::uint32_t n = 0;
      for (auto k = static_cast<std::int64_t>(i);
           k >= 0 && k < static_cast<std::int64_t>(flat.size()) && flat[k] && same(colours[k], colours[i]); k += dir)
        ++n;
      return n;
    };
    for (auto [a, b] : parts) {
      // A part sits on the thicker of the uniform runs beside it: a thin one may be a stroke (an
      // underline, a rule). A colour other than this part's own counts only on lines long
      // enough not to be a letter's.
      std::uint32_t above = a > 0 ? thickness(a - 1, -1) : 0, below = b < flat.size() ? thickness(b, 1) : 0;
      Colour own = background;
      if (above || below) own = above >= below ? colours[a - 1] : colours[b];
      if (!same(own, background) && along < kMinRowCut) own = background;
      if (rows)
        part(x0, lo + a, x1, lo + b, own, false, depth + 1);
      else
        part(lo + a, y0, lo + b, y1, own, true, depth + 1);
    }
    return true;  // the uniform lines themselves stay paper
  }

  void paint(std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1, const Colour& background) {
    for (std::uint32_t y = y0; y < y1; ++y) {
      std::uint8_t* out = ink_.data() + std::size_t{y} * rgb_.width;
      for (std::uint32_t x = x0; x < x1; ++x) {
        const std::uint8_t* p = rgb_.at(x, y);
        int d =
            std::max({std::abs(p[0] - background[0]), std::abs(p[1] - background[1]), std::abs(p[2] - background[2])});
        out[x] = static_cast<std::uint8_t>(255 - std::clamp((d - kPaper) * 255 / (kFullInk - kPaper), 0, 255));
      }
    }
  }

  const Rgb& rgb_;
  std::vector<std::uint8_t> ink_;
};

class Blocks {
 public:
  Blocks(const std::vector<std::uint8_t>& ink, std::uint32_t width, std::uint32_t height)
      : ink_(ink), width_(width), height_(height) {}

  std::vector<Block> take() && {
    if (width_ && height_) split({0, 0, width_, height_}, 0);
    return std::move(blocks_);
  }

 private:
  static constexpr int kMaxDepth = 16;

  struct Span {
    std::uint32_t first = 0, end = 0;
  };

  // The runs of rows (or columns) of `b` with ink.
  std::vector<Span> spans(const Block& b, bool rows) const {
    std::uint32_t lo = rows ? b.top : b.left, hi = rows ? b.bottom : b.right;
    std::vector<char> inked(hi - lo, 0);
    for (std::uint32_t y = b.top; y < b.bottom; ++y) {
      const std::uint8_t* row = ink_.data() + std::size_t{y} * width_;
      for (std::uint32_t x = b.left; x < b.right; ++x)
        if (row[x] != 255) {
          if (!rows) {
            inked[x - lo] = 1;
            continue;
          }
          inked[y - lo] = 1;
          break;
        }
    }
    std::vector<Span> out;
    for (std::uint32_t i = 0; i < inked.size(); ++i) {
      if (!inked[i]) continue;
      if (!out.empty() && out.back().end == lo + i)
        ++out.back().end;
      else
        out.push_back({lo + i, lo + i + 1});
    }
    return out;
  }

  void split(const Block& b, int depth) {
    auto rows = spans(b, true);
    if (rows.empty()) return;  // no ink
    if (depth < kMaxDepth) {
      if (rows.size() >= kColumnLines && cut(b, false, spans(b, false), depth)) return;
      if (cut(b, true, rows, depth)) return;
    }
    blocks_.push_back(b);
  }

  // Cuts at the widest gaps that make a cut, those at least half as wide as the widest, so that
  // a block is cut into paragraphs before it is cut into lines, and each paragraph is tried for
  // columns of its own.
  bool cut(const Block& b, bool rows, const std::vector<Span>& runs, int depth) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> gaps;  // (where, how wide)
    std::uint32_t widest = 0;
    for (std::size_t i = 1; i < runs.size(); ++i) {
      std::uint32_t gap = runs[i].first - runs[i - 1].end;
      std::uint32_t taller = std::max(runs[i].end - runs[i].first, runs[i - 1].end - runs[i - 1].first);
      if (rows ? gap < std::clamp(taller / 4, kMinRowGap, kMaxRowGap) : gap < kColumnGap) continue;
      gaps.emplace_back(runs[i - 1].end + gap / 2, gap);
      widest = std::max(widest, gap);
    }
    if (gaps.empty()) return false;
    std::uint32_t from = rows ? b.top : b.left;
    gaps.emplace_back(rows ? b.bottom : b.right, widest);
    for (auto [to, gap] : gaps) {
      if (gap * 2 < widest) continue;
      split(rows ? Block{b.left, from, b.right, to} : Block{from, b.top, to, b.bottom}, depth + 1);
      from = to;
    }
    return true;
  }

  const std::vector<std::uint8_t>& ink_;
  const std::uint32_t width_, height_;
  std::vector<Block> blocks_;
};

}  // namespace

Rgb over_white(const RgbaView& image) {
  std::size_t stride = image.stride ? image.stride : std::size_t{image.width} * 4;
  Rgb out{std::vector<std::uint8_t>(std::size_t{image.width} * image.height * 3), image.width, image.height};
  std::uint8_t* o = out.px.data();
  for (std::uint32_t y = 0; y < image.height; ++y) {
    const std::uint8_t* row = image.data + y * stride;
    for (std::uint32_t x = 0; x < image.width; ++x, o += 3) {
      const std::uint8_t* p = row + std::size_t{x} * 4;
      unsigned alpha = p[3], paper = 255u - alpha;
      for (int c = 0; c < 3; ++c) {
        unsigned v = p[c];
        if (!image.premultiplied) v = (v * alpha + 127) / 255;
        o[c] = static_cast<std::uint8_t>(std::min(255u, v + paper));
      }
    }
  }
  return out;
}

std::vector<std::uint8_t> luminance(const Rgb& rgb) {
  std::vector<std::uint8_t> grey(std::size_t{rgb.width} * rgb.height);
  const std::uint8_t* p = rgb.px.data();
  for (auto& g : grey) {
    g = static_cast<std::uint8_t>((p[0] * 77u + p[1] * 150u + p[2] * 29u) >> 8);
    p += 3;
  }
  return grey;
}

std::vector<std::uint8_t> ink_map(const Rgb& rgb) { return InkMap(rgb).take(); }

std::vector<Block> blocks(const std::vector<std::uint8_t>& ink, std::uint32_t width, std::uint32_t height) {
  return Blocks(ink, width, height).take();
}

LineImage line_image(const std::vector<std::uint8_t>& ink, std::uint32_t width, std::uint32_t height, const Box& box) {
  int h = box.bottom - box.top;
  int pad_x = h / 2, pad_y = h / 4;
  int x0 = std::max(0, box.left - pad_x), x1 = std::min<int>(static_cast<int>(width), box.right + pad_x);
  int y0 = std::max(0, box.top - pad_y), y1 = std::min<int>(static_cast<int>(height), box.bottom + pad_y);
  LineImage out;
  out.scale = std::clamp(kLineHeight / h, 1.0, kMaxLineScale);
  out.width = static_cast<int>(std::lround((x1 - x0) * out.scale));
  out.height = static_cast<int>(std::lround((y1 - y0) * out.scale));
  out.grey.resize(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height));
  // Bilinear, sampled at the pixel centres.
  for (int y = 0; y < out.height; ++y) {
    double sy = std::clamp((y + 0.5) / out.scale - 0.5, 0.0, static_cast<double>(y1 - y0 - 1));
    int ya = static_cast<int>(sy), yb = std::min(ya + 1, y1 - y0 - 1);
    double fy = sy - ya;
    const std::uint8_t* ra = ink.data() + static_cast<std::size_t>(y0 + ya) * width + x0;
    const std::uint8_t* rb = ink.data() + static_cast<std::size_t>(y0 + yb) * width + x0;
    std::uint8_t* o = out.grey.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(out.width);
    for (int x = 0; x < out.width; ++x) {
      double sx = std::clamp((x + 0.5) / out.scale - 0.5, 0.0, static_cast<double>(x1 - x0 - 1));
      int xa = static_cast<int>(sx), xb = std::min(xa + 1, x1 - x0 - 1);
      double fx = sx - xa;
      double top = ra[xa] + (ra[xb] - ra[xa]) * fx, bottom = rb[xa] + (rb[xb] - rb[xa]) * fx;
      o[x] = static_cast<std::uint8_t>(std::lround(top + (bottom - top) * fy));
    }
  }
  return out;
}

}  // namespace dornak::ocr::layout
