// The shot store.
#include "shots/shots.h"

namespace dornak::shots {

json::Json to_json(const ShotInfo& info) {
  json::Json out = json::Json::object();
  out["id"] = info.id;
  out["width"] = info.width;
  out["height"] = info.height;
  out["scale"] = info.scale;  // a float, so 2 is written as 2.0
  return out;
}

ShotInfo Shots::insert(imaging::Image image, std::vector<std::uint8_t> bytes, std::string media_type, double scale) {
  Entry replaced;  // an entry left under a reused id is released after the lock
  std::lock_guard lock(mutex_);
  const std::uint32_t id = ++counter_;
  ShotInfo info{id, image.width(), image.height(), scale};
  Entry entry{std::move(bytes), std::move(image), std::move(media_type), info};
  auto [it, inserted] = entries_.try_emplace(id);
  if (!inserted) replaced = std::move(it->second);
  it->second = std::move(entry);
  return info;
}

void Shots::make_current(std::uint32_t id) {
  std::lock_guard lock(mutex_);
  const auto previous = current_;
  current_ = id;
  if (previous && *previous != id) entries_.erase(*previous);
}

void Shots::remove(std::uint32_t id) {
  std::lock_guard lock(mutex_);
  if (current_ == id) return;
  entries_.erase(id);
}

std::optional<ShotInfo> Shots::info(std::uint32_t id) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return std::nullopt;
  return it->second.info;
}

std::optional<StoredImage> Shots::image(std::uint32_t id) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return std::nullopt;
  return StoredImage{it->second.image, it->second.info.scale};
}

std::optional<ShotInfo> Shots::current() const {
  std::lock_guard lock(mutex_);
  if (!current_) return std::nullopt;
  auto it = entries_.find(*current_);
  if (it == entries_.end()) return std::nullopt;
  return it->second.info;
}

std::optional<std::vector<std::uint8_t>> Shots::bytes(std::uint32_t id) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return std::nullopt;
  return it->second.bytes;
}

std::optional<std::string> Shots::media_type(std::uint32_t id) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return std::nullopt;
  return it->second.media_type;
}

std::size_t Shots::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace dornak::shots
