// The shared image type, the photograph test and cropping.
#include "imaging/image.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <unordered_set>
#include <utility>

#include "core/log.h"
#include "core/tasks.h"

namespace dornak::imaging {

std::string_view display_text(ImageError error) {
  switch (error) {
    case ImageError::Graphics: return "Bild konnte nicht verarbeitet werden";
    case ImageError::Encoding: return "Bild konnte nicht kodiert werden";
    case ImageError::Decoding: return "Datei ist kein lesbares Bild";
    case ImageError::TooLarge: return "Bild ist zu groß (höchstens 20000 Pixel je Seite, 268.435.456 Pixel insgesamt)";
  }
  return "Bild konnte nicht verarbeitet werden";
}

std::string_view debug_name(ImageError error) {
  switch (error) {
    case ImageError::Graphics: return "Graphics";
    case ImageError::Encoding: return "Encoding";
    case ImageError::Decoding: return "Decoding";
    case ImageError::TooLarge: return "TooLarge";
  }
  return "Graphics";
}

namespace {
// Buffers from this size on are mapped on their own, aligned to the huge page size.
constexpr std::size_t kHugePage = std::size_t{2} << 20;
}  // namespace

PixelBuffer PixelBuffer::allocate(std::size_t size) {
  PixelBuffer buffer;
  if (size >= kHugePage) {
    const std::size_t length = size + kHugePage;
    void* mapping = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping != MAP_FAILED) {
      auto start = reinterpret_cast<std::uintptr_t>(mapping);
      start = (start + kHugePage - 1) & ~(kHugePage - 1);
      // Only advice: without huge pages the buffer works all the same.
      madvise(reinterpret_cast<void*>(start), (size + kHugePage - 1) & ~(kHugePage - 1), MADV_HUGEPAGE);
      buffer.mapping_ = mapping;
      buffer.mapped_ = length;
      buffer.data_ = reinterpret_cast<std::uint8_t*>(start);
      buffer.size_ = size;
      return buffer;
    }
  }
  buffer.vector_.resize(size);
  buffer.data_ = buffer.vector_.data();
  buffer.size_ = size;
  return buffer;
}

namespace {

constexpr std::string_view kLogTarget = logging::target<"imaging">;

// Shared buffers given back, kept with their pages for the next of about their size until their
// hold runs out; a thread of its own gives them up then, and ends when none is left.
struct KeptShared {
  int fd = -1;
  void* mapping = nullptr;
  std::size_t length = 0;
  std::chrono::steady_clock::time_point until;
};
constexpr std::size_t kKeptShared = 2;
struct Keep {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<KeptShared> buffers;
  std::chrono::milliseconds hold = PixelBuffer::kSharedHold;
  bool sweeping = false;
};
// Never destroyed: an image may be let go of during the program's exit.
Keep& keep() {
  static Keep* kept = new Keep;
  return *kept;
}

void unmap(const KeptShared& buffer) {
  munmap(buffer.mapping, buffer.length);
  ::close(buffer.fd);
}

// The body of the thread that gives kept buffers up once their hold has run out.
void sweep() {
  Keep& k = keep();
  std::unique_lock lock(k.mutex);
  while (!k.buffers.empty()) {
    auto next = k.buffers.front().until;
    for (const KeptShared& buffer : k.buffers) next = std::min(next, buffer.until);
    k.changed.wait_until(lock, next);
    const auto now = std::chrono::steady_clock::now();
    std::vector<KeptShared> expired;
    std::erase_if(k.buffers, [&](const KeptShared& buffer) {
      if (buffer.until > now) return false;
      expired.push_back(buffer);
      return true;
    });
    lock.unlock();
    for (const KeptShared& buffer : expired) unmap(buffer);
    lock.lock();
  }
  k.sweeping = false;
}

// A kept buffer of at least `size` bytes and at most twice that, taken out of the keep.
std::optional<KeptShared> take_kept(std::size_t size) {
  Keep& k = keep();
  std::lock_guard lock(k.mutex);
  for (auto it = k.buffers.begin(); it != k.buffers.end(); ++it) {
    if (it->length < size || it->length / 2 > size) continue;
    KeptShared kept = *it;
    k.buffers.erase(it);
    return kept;
  }
  return std::nullopt;
}

// Keeps a shared buffer given back, while there is room.
bool give_back(KeptShared buffer) {
  if (buffer.length < kHugePage) return false;
  Keep& k = keep();
  std::lock_guard lock(k.mutex);
  if (k.buffers.size() >= kKeptShared || k.hold <= std::chrono::milliseconds::zero()) return false;
  if (!k.sweeping) {
    if (!spawn_task(kLogTarget, sweep, {.name = "dornak-sweep"})) return false;  // nothing would give it up
    k.sweeping = true;
  }
  buffer.until = std::chrono::steady_clock::now() + k.hold;
  k.buffers.push_back(buffer);
  k.changed.notify_all();
  return true;
}

std::optional<KeptShared> map_shared(std::size_t size) {
  const int fd = memfd_create("dornak-image", MFD_CLOEXEC);
  if (fd < 0) return std::nullopt;
  void* mapping = MAP_FAILED;
  if (ftruncate(fd, static_cast<off_t>(size)) == 0) {
    mapping = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  }
  if (mapping == MAP_FAILED) {
    ::close(fd);
    return std::nullopt;
  }
  return KeptShared{fd, mapping, size, {}};
}

}  // namespace

PixelBuffer PixelBuffer::allocate_shared(std::size_t size) {
  if (size == 0) return allocate(0);
  auto memory = size >= kHugePage ? take_kept(size) : std::nullopt;
  if (!memory) memory = map_shared(size);
  if (!memory) return allocate(size);
  PixelBuffer buffer;
  buffer.fd_ = memory->fd;
  buffer.mapping_ = memory->mapping;
  buffer.mapped_ = memory->length;
  buffer.data_ = static_cast<std::uint8_t*>(memory->mapping);
  buffer.size_ = size;
  return buffer;
}

void PixelBuffer::hold_shared_for(std::chrono::milliseconds hold) {
  Keep& k = keep();
  std::lock_guard lock(k.mutex);
  k.hold = hold;
  for (KeptShared& buffer : k.buffers) buffer.until = std::min(buffer.until, std::chrono::steady_clock::now() + hold);
  k.changed.notify_all();
}

std::size_t PixelBuffer::kept_shared() {
  Keep& k = keep();
  std::lock_guard lock(k.mutex);
  return k.buffers.size();
}

PixelBuffer::PixelBuffer(std::vector<std::uint8_t> bytes)
    : data_(bytes.data()), size_(bytes.size()), vector_(std::move(bytes)) {}

PixelBuffer::PixelBuffer(PixelBuffer&& other) noexcept { *this = std::move(other); }

PixelBuffer& PixelBuffer::operator=(PixelBuffer&& other) noexcept {
  if (this == &other) return *this;
  release();
  // A moved vector keeps its heap block, so the data pointer stays valid.
  vector_ = std::move(other.vector_);
  data_ = std::exchange(other.data_, nullptr);
  size_ = std::exchange(other.size_, 0);
  mapping_ = std::exchange(other.mapping_, nullptr);
  mapped_ = std::exchange(other.mapped_, 0);
  fd_ = std::exchange(other.fd_, -1);
  return *this;
}

PixelBuffer::~PixelBuffer() { release(); }

void PixelBuffer::release() {
  if (fd_ >= 0) {
    if (const KeptShared buffer{fd_, mapping_, mapped_, {}}; !give_back(buffer)) unmap(buffer);
    mapping_ = nullptr;
    fd_ = -1;
  }
  if (mapping_ != nullptr) munmap(mapping_, mapped_);
  mapping_ = nullptr;
  mapped_ = 0;
  vector_ = {};
  data_ = nullptr;
  size_ = 0;
}

Image Image::from_rgba(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> rgba) {
  return from_pixels(width, height, PixelBuffer(std::move(rgba)));
}

Image Image::from_pixels(std::uint32_t width, std::uint32_t height, PixelBuffer pixels) {
  Image image;
  if (pixels.size() != std::size_t(width) * height * 4) return image;
  image.data_ = std::make_shared<const Data>(Data{width, height, std::move(pixels)});
  return image;
}

std::span<const std::uint8_t> Image::bytes() const {
  if (!data_) return {};
  return {data_->rgba.data(), data_->rgba.size()};
}

namespace {

// More than a fifth of up to 160 000 evenly spaced values of the first `available` of `n` pixels
// distinct; `value(i)` reads pixel i as premultiplied RGBA.
template <class Value>
bool mostly_distinct(std::uint64_t n, std::uint64_t available, Value value) {
  if (n == 0 || available == 0) return false;
  constexpr std::uint64_t kMaxSamples = 160000;
  const std::uint64_t step = (n + kMaxSamples - 1) / kMaxSamples;
  std::unordered_set<std::uint32_t> distinct;
  distinct.reserve(std::size_t(std::min(n, kMaxSamples)));
  std::uint64_t samples = 0;
  for (std::uint64_t i = 0; i < n && i < available; i += step) {
    distinct.insert(value(i));
    ++samples;
  }
  return samples > 0 && double(distinct.size()) / double(samples) > 0.2;
}

}  // namespace

bool looks_photographic(const Pixels& pixels) {
  return mostly_distinct(std::uint64_t(pixels.width) * pixels.height, pixels.data.size() / 4, [&](std::uint64_t i) {
    std::uint32_t value;
    std::memcpy(&value, pixels.data.data() + i * 4, 4);
    return value;
  });
}

bool looks_photographic(const Image& image) {
  const auto bytes = image.bytes();
  return mostly_distinct(std::uint64_t(image.width()) * image.height(), bytes.size() / 4, [&](std::uint64_t i) {
    std::uint8_t rgba[4];
    std::memcpy(rgba, bytes.data() + i * 4, 4);
    // Premultiplied as the analysis bitmap is, so both forms of an image agree.
    if (const unsigned a = rgba[3]; a != 255) {
      for (int c = 0; c < 3; ++c) rgba[c] = std::uint8_t((rgba[c] * a + 127) / 255);
    }
    std::uint32_t value;
    std::memcpy(&value, rgba, 4);
    return value;
  });
}

ImageResult<Image> crop(const Image& image, PixelRect rect, bool shared) {
  if (image.empty() || rect.width == 0 || rect.height == 0 || rect.x < 0 || rect.y < 0 ||
      rect.x + rect.width > image.width() || rect.y + rect.height > image.height()) {
    return tl::unexpected(ImageError::Graphics);
  }
  const std::size_t size = std::size_t(rect.width) * rect.height * 4;
  PixelBuffer out = shared ? PixelBuffer::allocate_shared(size) : PixelBuffer::allocate(size);
  const std::size_t row_bytes = std::size_t(rect.width) * 4;
  for (std::uint32_t y = 0; y < rect.height; ++y) {
    std::memcpy(out.data() + y * row_bytes, image.row(std::uint32_t(rect.y) + y) + rect.x * 4, row_bytes);
  }
  return Image::from_pixels(rect.width, rect.height, std::move(out));
}

Image in_shared_memory(const Image& image) {
  if (image.empty() || image.shared_fd() >= 0) return image;
  PixelBuffer copy = PixelBuffer::allocate_shared(image.bytes().size());
  if (copy.fd() < 0) return image;
  std::memcpy(copy.data(), image.bytes().data(), copy.size());
  return Image::from_pixels(image.width(), image.height(), std::move(copy));
}

}  // namespace dornak::imaging
