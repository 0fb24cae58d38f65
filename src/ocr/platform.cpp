// tesseract and ZXing-cpp behind ocr::platform. Both hand over text they took from an image,
// which is made valid UTF-8 before it goes anywhere.
#include "ocr/platform.h"

#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>
#include <omp.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "core/utf8.h"

namespace dornak::ocr::platform {
namespace {

constexpr const char* kLanguages = "deu+eng";

// The grey image both engines read: the colours laid over white, so that transparent parts read
// as paper, not as ink.
std::vector<std::uint8_t> to_grey(const RgbaView& image) {
  std::size_t stride = image.stride ? image.stride : std::size_t{image.width} * 4;
  std::vector<std::uint8_t> grey(std::size_t{image.width} * image.height);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    const std::uint8_t* row = image.data + y * stride;
    std::uint8_t* out = grey.data() + std::size_t{y} * image.width;
    for (std::uint32_t x = 0; x < image.width; ++x) {
      const std::uint8_t* p = row + std::size_t{x} * 4;
      unsigned alpha = p[3], paper = 255u - alpha;
      unsigned r = p[0], g = p[1], b = p[2];
      if (!image.premultiplied) {
        r = (r * alpha + 127) / 255;
        g = (g * alpha + 127) / 255;
        b = (b * alpha + 127) / 255;
      }
      r += paper;
      g += paper;
      b += paper;
      out[x] = static_cast<std::uint8_t>(std::min(255u, (r * 77 + g * 150 + b * 29) >> 8));
    }
  }
  return grey;
}

struct EngineDeleter {
  void operator()(tesseract::TessBaseAPI* api) const {
    api->End();
    delete api;
  }
};
using Engine = std::unique_ptr<tesseract::TessBaseAPI, EngineDeleter>;

// Idle initialised engines. A recognition takes one (or makes one) and gives it back after.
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
    engine->SetPageSegMode(tesseract::PSM_AUTO);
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

Result<std::vector<std::string>, OcrError> read_lines(tesseract::TessBaseAPI& api, const std::vector<std::uint8_t>& grey,
                                                      std::uint32_t width, std::uint32_t height) {
  api.SetImage(grey.data(), static_cast<int>(width), static_cast<int>(height), 1, static_cast<int>(width));
  api.SetSourceResolution(96);
  if (api.Recognize(nullptr) != 0) return tl::unexpected(OcrError{"tesseract konnte das Bild nicht lesen."});

  std::vector<TextLine> lines;
  std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
  if (it) {
    do {
      std::unique_ptr<char[]> raw(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
      if (!raw) continue;
      std::string text = utf8::make_valid(raw.get());
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
      if (text.find_first_not_of(" \t") == std::string::npos) continue;
      int left = 0, top = 0, right = 0, bottom = 0;
      if (!it->BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom)) continue;
      lines.push_back({static_cast<double>(top) / height, static_cast<double>(left) / width, std::move(text)});
    } while (it->Next(tesseract::RIL_TEXTLINE));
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

Result<Recognition, OcrError> detect(const RgbaView& image) {
  if (image.width == 0 || image.height == 0 || image.data == nullptr) return Recognition{};
  // One thread per recognition. tesseract asks for teams of a fixed size in its LSTM loops, which
  // the thread count does not limit; no active parallel level does. Both settings belong to the
  // calling thread. (The environment's OMP_THREAD_LIMIT would do it too, but libgomp reads it
  // when it is loaded, before any code of ours runs.)
  omp_set_num_threads(1);
  omp_set_max_active_levels(0);

  auto grey = to_grey(image);

  auto engine = pool().take();
  if (!engine) return tl::unexpected(engine.error());
  auto lines = read_lines(**engine, grey, image.width, image.height);
  // An engine that failed is dropped, so that the retry starts from a fresh one.
  if (!lines) return tl::unexpected(lines.error());
  pool().give_back(std::move(*engine));

  return Recognition{std::move(*lines), read_codes(grey, image.width, image.height)};
}

Result<Recognition, OcrError> recognize(const RgbaView& image) {
  return with_retry([&] { return detect(image); });
}

void warm_up() {
  if (auto engine = pool().take()) pool().give_back(std::move(*engine));
}

}  // namespace dornak::ocr::platform
