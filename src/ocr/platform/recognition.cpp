// tesseract and ZXing-cpp behind ocr::platform. Both hand over text they took from an image,
// which is made valid UTF-8 before it goes anywhere.
#include "ocr/platform/recognition.h"

#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>
#include <omp.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/utf8.h"

namespace dornak::ocr::platform {
namespace {

constexpr const char* kLanguages = "deu+eng";

// The line engines read a line scaled so that its box is at least this tall: below it full stops,
// commas and the dots of umlauts get lost as specks.
constexpr double kLineHeight = 32;
constexpr double kMaxLineScale = 3;
// At most this many engines read lines at once, each on a thread of its own.
constexpr unsigned kMaxEngines = 8;

// The image laid over white, so that transparent parts read as paper, not as ink: 3 bytes a pixel.
struct Rgb {
  std::vector<std::uint8_t> px;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  const std::uint8_t* at(std::uint32_t x, std::uint32_t y) const {
    return px.data() + (std::size_t{y} * width + x) * 3;
  }
};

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

// The grey image the code reader reads.
std::vector<std::uint8_t> luminance(const Rgb& rgb) {
  std::vector<std::uint8_t> grey(std::size_t{rgb.width} * rgb.height);
  const std::uint8_t* p = rgb.px.data();
  for (auto& g : grey) {
    g = static_cast<std::uint8_t>((p[0] * 77u + p[1] * 150u + p[2] * 29u) >> 8);
    p += 3;
  }
  return grey;
}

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

struct EngineDeleter {
  void operator()(tesseract::TessBaseAPI* api) const {
    api->End();
    delete api;
  }
};
using Engine = std::unique_ptr<tesseract::TessBaseAPI, EngineDeleter>;

// Idle initialised engines. A recognition takes some (or makes them) and gives them back after.
class EnginePool {
 public:
  Result<Engine, OcrError> take() {
    {
      std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        Engine engine = std::move(idle_.back());
        idle_.pop_back();
        return engine;
      }
    }
    Engine engine(new tesseract::TessBaseAPI());
    // tesseract writes notes about resolution and the like to stderr; they are not ours to show.
    engine->SetVariable("debug_file", "/dev/null");
    if (engine->Init(nullptr, kLanguages, tesseract::OEM_LSTM_ONLY) != 0)
      return tl::unexpected(OcrError{"Die Sprachdaten für Deutsch und Englisch (tesseract) sind nicht ladbar."});
    return engine;
  }

  void give_back(Engine engine) {
    engine->Clear();
    std::lock_guard lock(mutex_);
    idle_.push_back(std::move(engine));
  }

 private:
  std::mutex mutex_;
  std::vector<Engine> idle_;
};

EnginePool& pool() {
  static EnginePool* instance = new EnginePool();  // lives as long as the process
  return *instance;
}

// tesseract's OpenMP team is held to the calling thread. It asks for teams of a fixed size in its
// LSTM loops, which the thread count does not limit; no active parallel level does. Both settings
// belong to the calling thread. (The environment's OMP_THREAD_LIMIT would do it too, but libgomp
// reads it when it is loaded, before any code of ours runs.)
void one_openmp_thread() {
  omp_set_num_threads(1);
  omp_set_max_active_levels(0);
}

struct Box {
  int left = 0, top = 0, right = 0, bottom = 0;
};

// The text lines the layout analysis finds on the ink image.
Result<std::vector<Box>, OcrError> find_lines(tesseract::TessBaseAPI& api, const std::vector<std::uint8_t>& ink,
                                              std::uint32_t width, std::uint32_t height) {
  api.SetPageSegMode(tesseract::PSM_AUTO);
  api.SetImage(ink.data(), static_cast<int>(width), static_cast<int>(height), 1, static_cast<int>(width));
  api.SetSourceResolution(96);
  std::unique_ptr<tesseract::PageIterator> it(api.AnalyseLayout());
  std::vector<Box> boxes;
  if (!it) return boxes;  // nothing that looks like text
  do {
    if (!PTIsTextType(it->BlockType())) continue;
    Box b;
    if (it->BoundingBox(tesseract::RIL_TEXTLINE, &b.left, &b.top, &b.right, &b.bottom) && b.right > b.left &&
        b.bottom > b.top)
      boxes.push_back(b);
  } while (it->Next(tesseract::RIL_TEXTLINE));
  return boxes;
}

// The part of the ink image around `box`, with a margin for what the layout left outside it
// (a full stop, the dots of an umlaut), scaled up when the line is small.
struct LineImage {
  std::vector<std::uint8_t> grey;
  int width = 0, height = 0;
  double scale = 1;
};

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

Result<std::string, OcrError> read_line(tesseract::TessBaseAPI& api, const LineImage& line) {
  api.SetPageSegMode(tesseract::PSM_SINGLE_LINE);
  api.SetImage(line.grey.data(), line.width, line.height, 1, line.width);
  api.SetSourceResolution(static_cast<int>(std::lround(96 * line.scale)));
  if (api.Recognize(nullptr) != 0) return tl::unexpected(OcrError{"tesseract konnte das Bild nicht lesen."});
  std::unique_ptr<char[]> raw(api.GetUTF8Text());
  std::string text = raw ? utf8::make_valid(raw.get()) : std::string();
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

// Reads every line found, on as many engines at once as there are cores for (one of them on the
// calling thread), and gives the lines in reading order.
Result<std::vector<std::string>, OcrError> read_lines(Engine first, const std::vector<std::uint8_t>& ink,
                                                      std::uint32_t width, std::uint32_t height, unsigned engines) {
  auto boxes = find_lines(*first, ink, width, height);
  if (!boxes) return tl::unexpected(boxes.error());
  // The widest lines first, so that no engine is left with a long one at the end.
  std::vector<std::size_t> order(boxes->size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return (*boxes)[a].right - (*boxes)[a].left > (*boxes)[b].right - (*boxes)[b].left;
  });

  std::vector<std::string> texts(boxes->size());
  std::atomic<std::size_t> next{0};
  std::mutex failure_mutex;
  std::optional<OcrError> failure;
  auto work = [&](tesseract::TessBaseAPI& api) {
    for (std::size_t k; (k = next++) < order.size();) {
      auto text = read_line(api, line_image(ink, width, height, (*boxes)[order[k]]));
      if (!text) {
        std::lock_guard lock(failure_mutex);
        failure = text.error();
        next = order.size();
        return false;
      }
      texts[order[k]] = std::move(*text);
    }
    return true;
  };

  if (engines == 0) engines = std::clamp(std::thread::hardware_concurrency(), 1u, kMaxEngines);
  std::size_t helpers = std::min<std::size_t>(engines, (order.size() + 1) / 2);
  helpers = helpers > 0 ? helpers - 1 : 0;
  std::vector<std::jthread> threads;
  for (std::size_t i = 0; i < helpers; ++i)
    threads.emplace_back([&] {
      one_openmp_thread();
      auto engine = pool().take();
      if (!engine) {
        std::lock_guard lock(failure_mutex);
        failure = engine.error();
        next = order.size();
        return;
      }
      // An engine that failed is dropped, so that a retry starts from a fresh one.
      if (work(**engine)) pool().give_back(std::move(*engine));
    });
  bool ok = work(*first);
  for (auto& t : threads) t.join();
  if (failure) return tl::unexpected(*failure);
  if (ok) pool().give_back(std::move(first));

  std::vector<TextLine> lines;
  for (std::size_t i = 0; i < boxes->size(); ++i) {
    if (texts[i].find_first_not_of(" \t") == std::string::npos) continue;
    const Box& b = (*boxes)[i];
    lines.push_back({static_cast<double>(b.top) / height, static_cast<double>(b.left) / width, std::move(texts[i])});
  }
  return reading_order(std::move(lines));
}

std::vector<std::string> read_codes(const std::vector<std::uint8_t>& grey, std::uint32_t width, std::uint32_t height) {
  ZXing::ImageView view(grey.data(), static_cast<int>(width), static_cast<int>(height), ZXing::ImageFormat::Lum);
  ZXing::DecodeHints hints;
  hints.setTryHarder(true).setTryRotate(true).setMaxNumberOfSymbols(255);
  std::vector<std::string> codes;
  for (const auto& result : ZXing::ReadBarcodes(view, hints)) {
    // A code whose payload is only bytes has no text to hand on.
    if (!result.isValid() || result.contentType() == ZXing::ContentType::Binary) continue;
    codes.push_back(utf8::make_valid(result.text()));
  }
  return codes;
}

}  // namespace

Result<Recognition, OcrError> detect(const RgbaView& image, unsigned engines) {
  if (image.width == 0 || image.height == 0 || image.data == nullptr) return Recognition{};
  one_openmp_thread();

  Rgb rgb = over_white(image);
  // The codes are read from the plain grey copy, next to the text.
  std::vector<std::string> codes;
  std::jthread code_reader([&] { codes = read_codes(luminance(rgb), rgb.width, rgb.height); });
  auto ink = InkMap(rgb).take();

  auto engine = pool().take();
  if (!engine) return tl::unexpected(engine.error());
  auto lines = read_lines(std::move(*engine), ink, rgb.width, rgb.height, engines);
  if (!lines) return tl::unexpected(lines.error());
  code_reader.join();
  return Recognition{std::move(*lines), std::move(codes)};
}

Result<Recognition, OcrError> recognize(const RgbaView& image) {
  return with_retry([&] { return detect(image); });
}

void warm_up() {
  if (auto engine = pool().take()) pool().give_back(std::move(*engine));
}

}  // namespace dornak::ocr::platform
