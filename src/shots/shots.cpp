// The shot store.
#include "shots/shots.h"

#include <system_error>

#include "imaging/platform/images.h"

namespace dornak::shots {

using Clock = std::chrono::steady_clock;

// Keeps images by id and converts between pixels and PNG when the missing form is asked for. The
// slow conversions follow one pattern: take what is needed under the lock, open it, convert, lock
// again and look the entry up anew, since it may have gone or changed. make_current and image()
// start or wake a watcher thread, which drops the current shot's pixels once their hold is over.
// That thread ends when it has nothing left to watch, and a later call starts a new one.
json::Json to_json(const ShotInfo& info) {
  json::Json out = json::Json::object();
  out["id"] = info.id;
  out["width"] = info.width;
  out["height"] = info.height;
  out["scale"] = info.scale;  // a float, so 2 is written as 2.0
  return out;
}

Shots::~Shots() {
  {
    // Set under the lock, so the watcher cannot check stopping_ and then miss the wake-up before
    // it waits. If it is busy encoding, the join below lasts until that is done.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (watcher_.joinable()) watcher_.join();
}

ShotInfo Shots::insert(imaging::Image image, std::vector<std::uint8_t> bytes, std::string media_type, double scale) {
  // Read before image is moved into the entry.
  const std::uint32_t width = image.width(), height = image.height();
  Entry replaced;  // an entry left under a reused id is released after the lock
  std::lock_guard lock(mutex_);
  const std::uint32_t id = ++counter_;
  ShotInfo info{id, width, height, scale};
  Entry entry{std::move(bytes), std::move(image), std::move(media_type), info, Clock::now()};
  auto [it, inserted] = entries_.try_emplace(id);
  if (!inserted) replaced = std::move(it->second);
  it->second = std::move(entry);
  return info;
}

ShotInfo Shots::insert_encoded(std::vector<std::uint8_t> png, std::uint32_t width, std::uint32_t height,
                               std::string media_type, double scale) {
  Entry replaced;
  std::lock_guard lock(mutex_);
  const std::uint32_t id = ++counter_;
  ShotInfo info{id, width, height, scale};
  auto [it, inserted] = entries_.try_emplace(id);
  if (!inserted) replaced = std::move(it->second);
  // The given width and height are stored as they are; the PNG is not decoded to compare them.
  it->second = Entry{std::move(png), {}, std::move(media_type), info, Clock::now()};
  return info;
}

void Shots::make_current(std::uint32_t id) {
  std::unique_lock lock(mutex_);
  const auto previous = current_;
  current_ = id;
  // Without the comparison, making the current shot current again would erase it.
  if (previous && *previous != id) entries_.erase(*previous);
  watch_current(lock);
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

std::optional<StoredImage> Shots::image(std::uint32_t id) {
  std::unique_lock lock(mutex_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return std::nullopt;
  Entry& entry = it->second;
  // Lengthens the hold without waking the watcher, which works out the deadline again from this
  // time when it wakes at the old one.
  entry.used = Clock::now();
  const double scale = entry.info.scale;
  if (!entry.image.empty() || entry.bytes.empty()) return StoredImage{entry.image, scale};
  // A copy, because the entry may be removed or replaced while the lock is open for decoding.
  const std::vector<std::uint8_t> png = entry.bytes;
  lock.unlock();
  auto decoded = imaging::platform::decode(png);
  if (!decoded) return std::nullopt;
  lock.lock();
  // The current shot keeps them again for its hold; other entries keep only their PNG.
  it = entries_.find(id);
  if (it != entries_.end() && current_ == id && it->second.image.empty()) {
    // In shared memory, where the editor's page maps them.
    lock.unlock();
    imaging::Image shared = imaging::in_shared_memory(decoded->image);
    lock.lock();
    it = entries_.find(id);
    // Checked again, as the lock was open while the shared image was made: the shot may have been
    // replaced, or another caller may have stored its pixels first. This caller gets its own image
    // either way.
    if (it != entries_.end() && current_ == id && it->second.image.empty()) {
      it->second.image = shared;
      it->second.used = Clock::now();
      watch_current(lock);
    }
    return StoredImage{std::move(shared), scale};
  }
  return StoredImage{std::move(decoded->image), scale};
}

std::optional<ShotInfo> Shots::current() const {
  std::lock_guard lock(mutex_);
  if (!current_) return std::nullopt;
  auto it = entries_.find(*current_);
  if (it == entries_.end()) return std::nullopt;
  return it->second.info;
}

std::optional<std::vector<std::uint8_t>> Shots::bytes(std::uint32_t id) {
  std::unique_lock lock(mutex_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return std::nullopt;
  // used is left alone here, so asking for the PNG does not lengthen the hold of the pixels.
  if (!it->second.bytes.empty() || it->second.image.empty()) return it->second.bytes;
  const imaging::Image image = it->second.image;
  const double scale = it->second.info.scale;
  lock.unlock();
  auto png = imaging::platform::encode_png(image, scale, imaging::platform::PngSpeed::Fast);
  if (!png) return std::nullopt;
  lock.lock();
  it = entries_.find(id);
  // The id may stand for another image by now; same_as keeps this PNG from being stored beside
  // pixels it was not made from.
  if (it != entries_.end() && it->second.bytes.empty() && it->second.image.same_as(image)) it->second.bytes = *png;
  return std::move(*png);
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

bool Shots::holds_pixels(std::uint32_t id) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(id);
  return it != entries_.end() && !it->second.image.empty();
}

void Shots::watch_current(std::unique_lock<std::mutex>&) {
  if (watching_) {
    changed_.notify_all();
    return;
  }
  // A watcher that ended has let go of the lock for good, so it is joined here at once.
  if (watcher_.joinable()) watcher_.join();
  try {
    watcher_ = std::thread([this] { let_go_of_pixels(); });
    // The new thread first waits for the mutex that the caller holds, so it cannot set watching_
    // to false before this line sets it to true.
    watching_ = true;
  } catch (const std::system_error&) {
    // Without a thread the pixels stay: nothing is lost, the memory only stays longer.
  }
}

void Shots::let_go_of_pixels() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    auto it = current_ ? entries_.find(*current_) : entries_.end();
    // Nothing to watch: no current shot, or its pixels are gone already.
    if (it == entries_.end() || it->second.image.empty()) break;
    const auto due = it->second.used + pixel_hold_;
    // The wait opens the lock, so afterwards the loop looks everything up again. With a hold of
    // 30000 ms and pixels asked for at 0 and at 20000 ms, it wakes at 30000, finds them due at
    // 50000 and waits on.
    if (Clock::now() < due) {
      changed_.wait_until(lock, due);
      continue;
    }
    const std::uint32_t id = it->first;
    if (it->second.bytes.empty()) {
      // Its PNG first, outside the lock; the pixels go only if nothing asked for them meanwhile.
      const imaging::Image image = it->second.image;
      const double scale = it->second.info.scale;
      const auto used = it->second.used;
      lock.unlock();
      auto png = imaging::platform::encode_png(image, scale, imaging::platform::PngSpeed::Fast);
      lock.lock();
      if (!png) break;  // the pixels stay: they are all there is of the shot
      it = entries_.find(id);
      // The shot was replaced during encoding, so this PNG is dropped and the loop turns to
      // whichever shot is current now.
      if (it == entries_.end() || !it->second.image.same_as(image)) continue;
      if (it->second.bytes.empty()) it->second.bytes = std::move(*png);
      // The pixels were asked for during encoding: the PNG is kept, and they stay for a new hold
      // counted from that request.
      if (it->second.used != used) continue;
    }
    // By here the entry has bytes, stored earlier or just encoded, which image() decodes at the
    // next request.
    it->second.image = {};
  }
  // Set while the lock is still held, so the next watch_current knows that it has to join this
  // thread and start another.
  watching_ = false;
}

}  // namespace dornak::shots
