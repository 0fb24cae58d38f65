// The clipboard: images go on it as PNG and TIFF, come off it as PNG or else TIFF; text as text.
//
// DesktopClipboard writes through GTK on the main thread (GTK's clipboard belongs to it) and may
// be called from any thread: other threads wait for the main thread's answer; once the main loop
// has ended, writes do nothing. It reads over a connection of its own to the X server on the
// calling thread (x11_reader.h), with time and size limits, and never from the main thread, which
// must go on serving when Dornak itself owns the clipboard.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/main_thread.h"
#include "core/result.h"
#include "imaging/image.h"

namespace dornak::clipboard::platform {

using Bytes = std::vector<std::uint8_t>;

inline constexpr const char* kPngTarget = "image/png";
inline constexpr const char* kTiffTarget = "image/tiff";

// An image on the clipboard is read up to this size, as files and request bodies are.
inline constexpr std::size_t kMaxImageBytes = std::size_t{256} << 20;
// How long the clipboard's owner may take for each answer, and for the whole image.
inline constexpr std::chrono::milliseconds kReadAnswerLimit{5000};
inline constexpr std::chrono::milliseconds kReadWholeLimit{20000};

inline constexpr std::string_view kNoAnswerText = "Die Zwischenablage hat in {} s nicht geantwortet";
inline constexpr std::string_view kTooSlowText = "Die Zwischenablage hat ihr Bild nicht in {} s geliefert";
inline constexpr std::string_view kTooLargeText = "Das Bild in der Zwischenablage ist zu groß (höchstens {} MiB)";
inline constexpr std::string_view kReadCancelledText = "Dornak wird beendet";

// What reading an image gave: its bytes; none when the clipboard offers no image (text, say, or
// nothing at all); or, in German, why it could not be read.
using ImageRead = Result<std::optional<Bytes>, std::string>;

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // The bytes of an image on the clipboard, PNG when offered, else TIFF; none when neither is.
  virtual ImageRead read_image() = 0;
  // Reads under way, and later ones, give up at once: the program is ending.
  virtual void cancel_reads() {}
  // Replaces the clipboard's contents with the text.
  virtual void write_text(const std::string& text) = 0;
  // Replaces the clipboard's contents with one image offered as PNG (these bytes) and, when the
  // bytes decode, as TIFF.
  virtual void write_image(const Bytes& png) = 0;
  // The same for an image whose PNG is at hand: `png` holds `image` encoded at `scale`, so nothing
  // is decoded and the TIFF comes from `image`.
  virtual void write_encoded_image(Bytes png, const imaging::Image& image, double scale) = 0;
};

class DesktopClipboard final : public Clipboard {
 public:
  explicit DesktopClipboard(MainThread& main_thread);
  ~DesktopClipboard() override;
  DesktopClipboard(const DesktopClipboard&) = delete;
  DesktopClipboard& operator=(const DesktopClipboard&) = delete;
  ImageRead read_image() override;
  void cancel_reads() override;
  void write_text(const std::string& text) override;
  void write_image(const Bytes& png) override;
  void write_encoded_image(Bytes png, const imaging::Image& image, double scale) override;

 private:
  void offer(Bytes png, const imaging::Image& image, double scale);
  MainThread& main_thread_;
  int cancel_fd_ = -1;  // an eventfd, readable once reads are cancelled
};

// What a test put on or finds on the clipboard.
class FakeClipboard final : public Clipboard {
 public:
  struct Contents {
    std::optional<std::string> text;
    std::optional<Bytes> png;
    std::optional<Bytes> tiff;
  };
  ImageRead read_image() override;
  void write_text(const std::string& text) override;
  void write_image(const Bytes& png) override;
  void write_encoded_image(Bytes png, const imaging::Image& image, double scale) override;

  Contents contents() const;
  void set_contents(Contents contents);
  int writes() const;
  // Reads fail with this text while it is set.
  void set_read_failure(std::optional<std::string> text);

 private:
  mutable std::mutex mutex_;
  Contents contents_;
  std::optional<std::string> read_failure_;
  int writes_ = 0;
};

}  // namespace dornak::clipboard::platform
