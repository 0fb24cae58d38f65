// The shot store: every captured or received image that a window may still ask for, kept decoded
// and as its encoded bytes under a 32-bit id, and the id of the current shot (the last delivered).
//
// Ids count from 1 and are shared by frozen overlay images, deliveries and pins. One lock guards
// everything; no operation fails.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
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
  // `last_id` is the counter's start: the first insert gets last_id + 1.
  explicit Shots(std::uint32_t last_id = 0) : counter_(last_id) {}

  // Stores the image under the next id (after 4294967295 comes 0); an entry still under that id
  // is replaced. The new entry does not become current.
  ShotInfo insert(imaging::Image image, std::vector<std::uint8_t> bytes, std::string media_type, double scale);
  // Makes `id` current and removes the shot that was current before, if it was another.
  void make_current(std::uint32_t id);
  // Removes the entry, unless it is the current shot.
  void remove(std::uint32_t id);

  std::optional<ShotInfo> info(std::uint32_t id) const;
  std::optional<StoredImage> image(std::uint32_t id) const;
  std::optional<ShotInfo> current() const;
  // A copy of the entry's encoded bytes.
  std::optional<std::vector<std::uint8_t>> bytes(std::uint32_t id) const;
  std::optional<std::string> media_type(std::uint32_t id) const;
  std::size_t size() const;

 private:
  struct Entry {
    std::vector<std::uint8_t> bytes;
    imaging::Image image;
    std::string media_type;
    ShotInfo info;
  };
  mutable std::mutex mutex_;
  std::optional<std::uint32_t> current_;
  std::map<std::uint32_t, Entry> entries_;
  std::uint32_t counter_;
};

}  // namespace dornak::shots
