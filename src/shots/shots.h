// The shot store: every captured or received image that a window may still ask for, under a
// 32-bit id, and the id of the current shot (the last delivered).
//
// An entry holds its pixels, its PNG or both, and makes the one it lacks when it is asked for:
// a capture is stored as pixels (its PNG is encoded only when something wants it), a pinned image
// as the PNG it came as. The current shot's pixels are let go once nothing has asked for them
// for a hold (its PNG kept), so that an image nobody looks at costs its PNG, not its pixels.
//
// Ids count from 1 and are shared by frozen overlay images, deliveries and pins. One lock guards
// the entries, and nothing is encoded or decoded under it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/json.h"
#include "imaging/image.h"

namespace dornak::shots {

// A stored shot as the page sees it.
struct ShotInfo {
  std::uint32_t id = 0;
  std::uint64_t width = 0;   // pixels
  std::uint64_t height = 0;  // pixels
  double scale = 1;          // pixels per point
  bool operator==(const ShotInfo&) const = default;
};

// {"id":7,"width":2880,"height":1800,"scale":2.0}
json::Json to_json(const ShotInfo& info);

struct StoredImage {
  imaging::Image image;
  double scale = 1;
};

class Shots {
 public:
  // How long the current shot keeps its pixels after they were last asked for.
  static constexpr std::chrono::milliseconds kPixelHold{30000};

  // `last_id` is the counter's start: the first insert gets last_id + 1.
  explicit Shots(std::uint32_t last_id = 0, std::chrono::milliseconds pixel_hold = kPixelHold)
      : counter_(last_id), pixel_hold_(pixel_hold) {}
  ~Shots();
  Shots(const Shots&) = delete;
  Shots& operator=(const Shots&) = delete;

  // Stores the image under the next id (after 4294967295 comes 0); an entry still under that id
  // is replaced. `bytes` is its PNG, or empty when it is made on demand. The new entry does not
  // become current.
  ShotInfo insert(imaging::Image image, std::vector<std::uint8_t> bytes, std::string media_type, double scale);
  // Stores an image as its PNG alone, `width` × `height` pixels; its pixels are decoded when asked for.
  ShotInfo insert_encoded(std::vector<std::uint8_t> png, std::uint32_t width, std::uint32_t height,
                          std::string media_type, double scale);
  // Makes `id` current and removes the shot that was current before, if it was another.
  void make_current(std::uint32_t id);
  // Removes the entry, unless it is the current shot.
  void remove(std::uint32_t id);

  std::optional<ShotInfo> info(std::uint32_t id) const;
  // The pixels, decoded from the PNG when only that is kept; none for an unknown id or bytes that
  // do not decode.
  std::optional<StoredImage> image(std::uint32_t id);
  std::optional<ShotInfo> current() const;
  // The PNG, encoded from the pixels (fast settings) the first time when it was stored without;
  // none for an unknown id or pixels that do not encode.
  std::optional<std::vector<std::uint8_t>> bytes(std::uint32_t id);
  std::optional<std::string> media_type(std::uint32_t id) const;
  std::size_t size() const;
  // Whether the entry holds its pixels now (not only its PNG).
  bool holds_pixels(std::uint32_t id) const;

 private:
  struct Entry {
    std::vector<std::uint8_t> bytes;
    imaging::Image image;
    std::string media_type;
    ShotInfo info;
    std::chrono::steady_clock::time_point used;  // when its pixels were last asked for
  };
  // Wakes the thread that lets the current shot's pixels go, starting it when it is not running.
  void watch_current(std::unique_lock<std::mutex>& lock);
  void let_go_of_pixels();

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<std::uint32_t> current_;
  std::map<std::uint32_t, Entry> entries_;
  std::uint32_t counter_;
  std::chrono::milliseconds pixel_hold_;
  std::thread watcher_;
  bool watching_ = false;
  bool stopping_ = false;
};

}  // namespace dornak::shots
