// The clipboard of the tests: what was written, kept in memory, offered as the GTK one offers it.
#include "clipboard/platform/clipboard.h"
#include "imaging/platform/images.h"

namespace dornak::clipboard::platform {

// Keeps the last contents in memory behind one mutex, so tests may call the methods here from
// several threads. Writers replace the whole Contents and count the write; contents() hands out a
// copy. A set read failure wins over whatever is stored. An image read prefers PNG to TIFF and
// comes back empty after a text write.
ImageRead FakeClipboard::read_image() {
  std::lock_guard lock(mutex_);
  if (read_failure_) return fail(*read_failure_);
  if (contents_.png) return contents_.png;
  return contents_.tiff;
}

void FakeClipboard::set_read_failure(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  read_failure_ = std::move(text);
}

void FakeClipboard::write_text(const std::string& text) {
  std::lock_guard lock(mutex_);
  contents_ = Contents{text, std::nullopt, std::nullopt};
  ++writes_;
}

void FakeClipboard::write_image(const Bytes& png) {
  std::optional<Bytes> tiff;
  // Encoding runs before the lock is taken, so it holds up no reader. Bytes that do not decode are
  // still stored as PNG, without a TIFF.
  if (auto decoded = imaging::platform::decode(png)) {
    if (auto encoded = imaging::platform::encode_tiff(decoded->image, decoded->scale)) tiff = std::move(*encoded);
  }
  std::lock_guard lock(mutex_);
  contents_ = Contents{std::nullopt, png, std::move(tiff)};
  ++writes_;
}

void FakeClipboard::write_encoded_image(Bytes png, const imaging::Image& image, double scale) {
  std::optional<Bytes> tiff;
  if (auto encoded = imaging::platform::encode_tiff(image, scale)) tiff = std::move(*encoded);
  std::lock_guard lock(mutex_);
  contents_ = Contents{std::nullopt, std::move(png), std::move(tiff)};
  ++writes_;
}

FakeClipboard::Contents FakeClipboard::contents() const {
  std::lock_guard lock(mutex_);
  return contents_;
}

// Leaves writes_ alone, so that preparing contents is not mistaken for a write.
void FakeClipboard::set_contents(Contents contents) {
  std::lock_guard lock(mutex_);
  contents_ = std::move(contents);
}

int FakeClipboard::writes() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

}  // namespace dornak::clipboard::platform
