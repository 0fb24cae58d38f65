// tesseract and ZXing-cpp behind ocr::platform: the engine pool, the reading of one ink image
// by several engines, and the code reader. Both hand over text they took from an image, which is
// made valid UTF-8 before it goes anywhere. The images they read are ocr/layout's.
#include "ocr/platform/recognition.h"

#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>
#include <malloc.h>
#include <omp.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "core/log.h"
#include "core/tasks.h"
#include "core/utf8.h"
#include "ocr/layout.h"

namespace dornak::ocr::platform {
namespace {

constexpr std::string_view kLogTarget = logging::target<"ocr::platform">;

using layout::Block;
using layout::Box;
using layout::line_image;
using layout::LineImage;
using layout::luminance;

constexpr const char* kLanguages = "deu+eng";

// At most this many engines read lines at once, each on a thread of its own.
constexpr unsigned kMaxEngines = 8;

// tesseract's OpenMP team is held to the calling thread. It asks for teams of a fixed size in its
// LSTM loops, which the thread count does not limit; no active parallel level does. Both settings
// belong to the calling thread. (The environment's OMP_THREAD_LIMIT would do it too, but libgomp
// reads it when it is loaded, before any code of ours runs.)
void one_openmp_thread() {
  omp_set_num_threads(1);
  omp_set_max_active_levels(0);
}

unsigned engines_for_cores() { return std::clamp(std::thread::hardware_concurrency(), 1u, kMaxEngines); }

// Every engine alive, idle or at work.
std::atomic<unsigned> g_engines{0};

// Tells a recognition that waits for an engine that one is gone, so that it may load one.
void engine_gone();

struct EngineDeleter {
  void operator()(tesseract::TessBaseAPI* api) const {
    api->End();
    delete api;
    --g_engines;
    engine_gone();
  }
};
using Engine = std::unique_ptr<tesseract::TessBaseAPI, EngineDeleter>;

// Initialised engines kept between recognitions, since loading the two language models costs
// more than reading a screen area. Idle engines stay loaded for a while after their last use;
// then a keeper thread, which lives only as long as engines are kept, releases them and hands
// their memory back to the system, so that the idle program holds none of it.
class EnginePool {
 public:
  // An idle engine, or a new one loaded now; when as many engines as there are cores for are
  // alive already, the next of them that is given back.
  Result<Engine, OcrError> take() {
    for (;;) {
      if (auto engine = take_idle()) return std::move(*engine);
      if (reserve(engines_for_cores())) return load_new();
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return !idle_.empty() || stopping_ || g_engines < engines_for_cores(); });
      if (stopping_) return tl::unexpected(OcrError{"Das Programm wird beendet."});
    }
  }

  std::optional<Engine> take_idle() {
    std::lock_guard lock(mutex_);
    if (idle_.empty()) return std::nullopt;
    Engine engine = std::move(idle_.back());
    idle_.pop_back();
    return engine;
  }

  void give_back(Engine engine) {
    engine->Clear();
    std::lock_guard lock(mutex_);
    idle_.push_back(std::move(engine));
    last_use_ = monotonic_clock().now();
    changed_.notify_all();
    if (keeper_) return;
    // Without a keeper the engines stay until a later recognition gives one back and starts one.
    keeper_ = start([this] { keep(); });
  }

  // Loads a new engine on a thread of the pool's own and hands it to `done` there; that thread
  // ends with `done`. False when as many engines as there are cores for are alive already, or no
  // thread could be started.
  bool load(std::function<void(Result<Engine, OcrError>)> done) {
    if (!reserve(engines_for_cores())) return false;
    std::lock_guard lock(mutex_);
    const bool started = start([this, done = std::move(done)] {
      one_openmp_thread();
      done(load_new());
      std::lock_guard loaded(mutex_);
      --busy_;
      changed_.notify_all();
    });
    if (!started) {
      --g_engines;
      changed_.notify_all();
      return false;
    }
    ++busy_;
    return true;
  }

  // Loads engines on threads of the pool's own until as many are alive as there are cores for,
  // those at work included. On half the cores, so that the loads leave room for what runs
  // meanwhile.
  void fill() {
    const unsigned count = engines_for_cores();
    std::lock_guard lock(mutex_);
    unsigned threads = std::max(1u, std::thread::hardware_concurrency() / 2);
    for (; filling_ < threads && g_engines < count; ++filling_, ++busy_) {
      const bool started = start([this, count] {
        while (!stopping_ && reserve(count)) {
          auto engine = load_new();
          if (!engine) break;
          give_back(std::move(*engine));
        }
        std::lock_guard filled(mutex_);
        --filling_;
        --busy_;
        changed_.notify_all();
      });
      if (!started) return;
    }
  }

  std::size_t idle() {
    std::lock_guard lock(mutex_);
    return idle_.size();
  }

  // Waits until no thread of the pool loads or releases engines, since the process must not end
  // under them: tesseract's global data goes with it.
  void settle() {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    changed_.wait(lock, [&] { return busy_ == 0; });
  }

  void wake() {
    std::lock_guard lock(mutex_);
    changed_.notify_all();
  }

  void set_hold(std::chrono::milliseconds hold) {
    std::lock_guard lock(mutex_);
    hold_ = hold;
    changed_.notify_all();
  }

 private:
  // Starts a thread of the pool's, named by the time whoever started it goes on. False when none
  // could be started.
  static bool start(std::function<void()> body) {
    auto started = spawn_task(kLogTarget, std::move(body), {nullptr, kEngineThreadName});
    if (!started) logging::warn(kLogTarget, "Texterkennung ohne Hilfsthread: {}", started.error());
    return started.has_value();
  }

  // Counts one engine more if fewer than `count` are alive.
  static bool reserve(unsigned count) {
    unsigned alive = g_engines;
    while (alive < count && !g_engines.compare_exchange_weak(alive, alive + 1)) {
    }
    return alive < count;
  }

  // A new engine, counted in `g_engines` already.
  static Result<Engine, OcrError> load_new() {
    Engine engine(new tesseract::TessBaseAPI());
    // tesseract writes notes about resolution and the like to stderr; they are not ours to show.
    engine->SetVariable("debug_file", "/dev/null");
    if (engine->Init(nullptr, kLanguages, tesseract::OEM_LSTM_ONLY) != 0)
      return tl::unexpected(OcrError{"Die Sprachdaten für Deutsch und Englisch (tesseract) sind nicht ladbar."});
    return engine;
  }

  void keep() {
    std::unique_lock lock(mutex_);
    const Clock& clock = monotonic_clock();
    while (!stopping_ && clock.now() < last_use_ + hold_) {
      // A later use or a new hold moves the end: wait again from there.
      const auto seen = std::pair(last_use_, hold_);
      clock.wait_until(changed_, lock, last_use_ + hold_,
                       [&] { return stopping_ || std::pair(last_use_, hold_) != seen; });
    }
    if (stopping_) return;  // the process ends and takes them along
    std::vector<Engine> released = std::move(idle_);
    idle_.clear();
    keeper_ = false;
    ++busy_;
    lock.unlock();
    released.clear();
    // The freed model data lies in many small blocks that malloc keeps for the process otherwise.
    malloc_trim(0);
    lock.lock();
    --busy_;
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Engine> idle_;
  Clock::Instant last_use_;
  std::chrono::milliseconds hold_ = kEngineHold;
  bool keeper_ = false;
  unsigned filling_ = 0;  // threads that fill the pool
  std::atomic<bool> stopping_ = false;
  std::size_t busy_ = 0;  // the pool's threads that load or release engines now
};

EnginePool& pool() {
  // Lives as long as the process. Made after tesseract's own global data, so that the wait at the
  // exit comes before that goes.
  static EnginePool* instance = [] {
    auto* made = new EnginePool();
    std::atexit([] { pool().settle(); });
    return made;
  }();
  return *instance;
}

void engine_gone() { pool().wake(); }

// The text lines the layout analysis finds in one block of the ink image, in image coordinates.
Result<std::vector<Box>, OcrError> find_lines(tesseract::TessBaseAPI& api, const std::vector<std::uint8_t>& ink,
                                              std::uint32_t width, const Block& block) {
  api.SetPageSegMode(tesseract::PSM_AUTO);
  api.SetImage(ink.data() + std::size_t{block.top} * width + block.left, static_cast<int>(block.right - block.left),
               static_cast<int>(block.bottom - block.top), 1, static_cast<int>(width));
  api.SetSourceResolution(96);
  std::unique_ptr<tesseract::PageIterator> it(api.AnalyseLayout());
  std::vector<Box> boxes;
  if (!it) return boxes;  // nothing that looks like text
  do {
    if (!PTIsTextType(it->BlockType())) continue;
    Box b;
    if (it->BoundingBox(tesseract::RIL_TEXTLINE, &b.left, &b.top, &b.right, &b.bottom) && b.right > b.left &&
        b.bottom > b.top) {
      b.left += static_cast<int>(block.left);
      b.right += static_cast<int>(block.left);
      b.top += static_cast<int>(block.top);
      b.bottom += static_cast<int>(block.top);
      boxes.push_back(b);
    }
  } while (it->Next(tesseract::RIL_TEXTLINE));
  return boxes;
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

// The reading of one ink image, shared by its engines. One engine lays out the whole image, which
// decides the lines. It takes a while, so meanwhile the other engines lay out the blocks of the
// image and read the lines they find there, ahead of it. Once the whole layout is there, a line
// read ahead whose box it has too keeps its text (the same box gives the same image and so the
// same text); its other lines are read then, and lines read ahead that it does not have are
// dropped. (Laid out on their own, blocks give the same boxes as the whole image for lines of
// plain text, but not always where lines of several columns or far-apart words meet.) Lines are
// read the widest first, so that no engine is left with a long one at the end. More engines join
// while there is more work waiting than engines: idle ones on threads of the reading, newly
// loaded ones from the pool's threads as soon as they are loaded. `run` returns once every line
// is read and every engine is out of the work; the helpers' threads are joined, while a load
// still under way ends on its own and leaves its engine to the pool.
class Reading : public std::enable_shared_from_this<Reading> {
 public:
  Reading(const std::vector<std::uint8_t>& ink, std::uint32_t width, std::uint32_t height, unsigned most_engines)
      : ink_(ink), width_(width), height_(height), most_(most_engines) {}

  Result<std::vector<std::string>, OcrError> run() {
    auto blocks = layout::blocks(ink_, width_, height_);
    if (blocks.empty()) return std::vector<std::string>{};
    // Reading ahead needs an engine besides the one with the whole layout.
    if (most_ > 1) blocks_ = std::move(blocks);
    auto mine = pool().take_idle();
    {
      std::lock_guard lock(mutex_);
      add_engines();
    }
    bool ok = false;
    if (!mine) {
      if (auto loaded = pool().take()) {
        mine = std::move(*loaded);
      } else {
        std::lock_guard lock(mutex_);
        fail(loaded.error());
      }
    }
    if (mine) ok = work(**mine);
    std::vector<std::thread> helpers;
    {
      std::unique_lock lock(mutex_);
      closed_ = true;
      changed_.wait(lock, [&] { return working_ == 0; });
      helpers = std::move(helpers_);
    }
    for (auto& t : helpers) t.join();
    if (failure_) return tl::unexpected(*failure_);
    if (ok) pool().give_back(std::move(*mine));

    std::vector<TextLine> lines;
    for (std::size_t i : decided_) {
      Line& line = lines_[i];
      if (line.text.find_first_not_of(" \t") == std::string::npos) continue;
      lines.push_back({static_cast<double>(line.box.top) / height_, static_cast<double>(line.box.left) / width_,
                       std::move(line.text)});
    }
    return reading_order(std::move(lines));
  }

 private:
  struct Line {
    Box box;
    std::string text;
    bool read = false;
  };

  // Tasks no engine has taken yet. Called with the lock held, as are the other helpers below.
  std::size_t waiting() const { return (whole_taken_ ? 0 : 1) + blocks_.size() - next_block_ + queue_.size(); }

  // Whether every line of the whole layout is read.
  bool done() const { return whole_done_ && unread_ == 0; }

  void fail(const OcrError& error) {
    if (!failure_) failure_ = error;
    changed_.notify_all();
  }

  // Adds lines to read, keeping the widest at the back of the queue, where the next is taken.
  void queue(const std::vector<std::size_t>& more) {
    queue_.insert(queue_.end(), more.begin(), more.end());
    std::stable_sort(queue_.begin(), queue_.end(), [&](std::size_t a, std::size_t b) {
      return lines_[a].box.right - lines_[a].box.left < lines_[b].box.right - lines_[b].box.left;
    });
  }

  // The whole layout's lines decide: lines read ahead under the same box are kept.
  void decide(const std::vector<Box>& boxes) {
    // The same line: every edge within a third of the line's height, so that the image read
    // ahead, with its margin of half the height, holds all of this line's ink. (A block's layout
    // may leave a trailing full stop out of the box that the whole layout puts in.)
    auto same = [](const Box& ahead, const Box& box) {
      int slack = (box.bottom - box.top) / 3;
      return std::abs(ahead.left - box.left) <= slack && std::abs(ahead.top - box.top) <= slack &&
             std::abs(ahead.right - box.right) <= slack && std::abs(ahead.bottom - box.bottom) <= slack;
    };
    std::vector<char> kept(lines_.size(), 0);
    std::vector<std::size_t> fresh;
    for (const Box& box : boxes) {
      std::size_t i = 0;
      while (i < lines_.size() && (kept[i] || !same(lines_[i].box, box))) ++i;
      if (i == lines_.size()) {
        lines_.push_back({box});
        kept.push_back(0);
        fresh.push_back(i);
      }
      kept[i] = 1;
      decided_.push_back(i);
      if (!lines_[i].read) ++unread_;
    }
    std::erase_if(queue_, [&](std::size_t i) { return !kept[i]; });
    queue(fresh);
    next_block_ = blocks_.size();  // no more reading ahead
    whole_done_ = true;
  }

  // Brings in engines while there is work for them.
  void add_engines() {
    while (!closed_ && !failure_ && engines_ < most_ && waiting() > engines_) {
      if (auto engine = pool().take_idle()) {
        try {
          helpers_.emplace_back([this, engine = std::move(*engine)]() mutable {
            one_openmp_thread();
            join(std::move(engine));
          });
        } catch (const std::system_error&) {
          return;  // the engine meant for it is dropped with the lambda
        }
        ++working_;
      } else if (!pool().load([self = shared_from_this()](Result<Engine, OcrError> loaded) {
                   self->arrive(std::move(loaded));
                 })) {
        return;
      }
      ++engines_;
    }
  }

  // A newly loaded engine: it joins the work unless the work is over.
  void arrive(Result<Engine, OcrError> loaded) {
    {
      std::lock_guard lock(mutex_);
      if (!closed_ && !failure_ && !loaded) fail(loaded.error());
      if (closed_ || failure_) {
        if (loaded) pool().give_back(std::move(*loaded));
        return;
      }
      ++working_;
    }
    join(std::move(*loaded));
  }

  // Works with `engine`, counted in `working_` already, and gives it back after.
  void join(Engine engine) {
    // An engine that failed is dropped, so that a retry starts from a fresh one.
    bool ok = work(*engine);
    {
      std::lock_guard lock(mutex_);
      --working_;
      changed_.notify_all();
    }
    if (ok) pool().give_back(std::move(engine));
  }

  // Takes tasks until every line is read or one engine failed: the whole layout first, then the
  // blocks, then lines. False when this engine failed.
  bool work(tesseract::TessBaseAPI& api) {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return failure_ || done() || waiting() > 0; });
      if (failure_ || done()) return true;
      if (!whole_taken_) {
        whole_taken_ = true;
        lock.unlock();
        auto found = find_lines(api, ink_, width_, Block{0, 0, width_, height_});
        lock.lock();
        if (!found) {
          fail(found.error());
          return false;
        }
        decide(*found);
        add_engines();
        changed_.notify_all();
        continue;
      }
      if (next_block_ < blocks_.size()) {
        Block block = blocks_[next_block_++];
        lock.unlock();
        auto found = find_lines(api, ink_, width_, block);
        lock.lock();
        if (!found) {
          fail(found.error());
          return false;
        }
        if (whole_done_) continue;  // too late to read ahead
        std::vector<std::size_t> ahead;
        for (const Box& b : *found) {
          ahead.push_back(lines_.size());
          lines_.push_back({b});
        }
        queue(ahead);
        add_engines();
        changed_.notify_all();
        continue;
      }
      std::size_t index = queue_.back();
      queue_.pop_back();
      Box box = lines_[index].box;
      lock.unlock();
      auto text = read_line(api, line_image(ink_, width_, height_, box));
      lock.lock();
      if (!text) {
        fail(text.error());
        return false;
      }
      Line& line = lines_[index];
      line.text = std::move(*text);
      line.read = true;
      if (whole_done_ && std::find(decided_.begin(), decided_.end(), index) != decided_.end() && --unread_ == 0)
        changed_.notify_all();
    }
  }

  const std::vector<std::uint8_t>& ink_;  // used only until `run` returns
  const std::uint32_t width_, height_;
  const unsigned most_;

  std::mutex mutex_;
  std::condition_variable changed_;
  bool whole_taken_ = false;
  bool whole_done_ = false;
  std::vector<Block> blocks_;  // to lay out for reading ahead
  std::size_t next_block_ = 0;
  std::deque<Line> lines_;            // every line found, read ahead or decided
  std::vector<std::size_t> queue_;    // lines not yet taken, by index into `lines_`
  std::vector<std::size_t> decided_;  // the whole layout's lines, in its order
  std::size_t unread_ = 0;            // of those
  std::optional<OcrError> failure_;
  std::vector<std::thread> helpers_;
  unsigned engines_ = 1;     // the calling thread's and those of the helpers, started or on their way
  std::size_t working_ = 0;  // helpers' engines in the work now
  bool closed_ = false;
};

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

  layout::Rgb rgb = layout::over_white(image);
  // The codes are read from the plain grey copy, next to the text.
  std::vector<std::string> codes;
  std::jthread code_reader([&] { codes = read_codes(luminance(rgb), rgb.width, rgb.height); });
  auto ink = layout::ink_map(rgb);

  if (engines == 0) engines = engines_for_cores();
  auto lines = std::make_shared<Reading>(ink, rgb.width, rgb.height, engines)->run();
  if (!lines) return tl::unexpected(lines.error());
  code_reader.join();
  return Recognition{std::move(*lines), std::move(codes)};
}

Result<Recognition, OcrError> recognize(const RgbaView& image) {
  return with_retry([&] { return detect(image); });
}

void warm_up() { pool().fill(); }

std::size_t engines_kept() { return pool().idle(); }

void hold_engines_for(std::chrono::milliseconds hold) { pool().set_hold(hold); }

}  // namespace dornak::ocr::platform
