// The clipboard: images go on it as PNG and TIFF, come off it as PNG or else TIFF; text as text.
//
// DesktopClipboard (GTK) does its work on the main thread (GTK's clipboard belongs to it) and may
// be called from any thread: other threads wait for the main thread's answer. A write that the
// clipboard does not take is an error (kRefusedText), also once the main loop has ended; reads
// then give none.
#pragma once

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

inline constexpr std::string_view kRefusedText = "Die Zwischenablage hat nichts angenommen";

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // The bytes of an image on the clipboard, PNG when offered, else TIFF; none when neither is.
  virtual std::optional<Bytes> read_image() = 0;
  // Replaces the clipboard's contents with the text.
  virtual Result<void> write_text(const std::string& text) = 0;
  // Replaces the clipboard's contents with one image offered as PNG (these bytes, as they are)
  // and, when they begin as a PNG, as TIFF, which is decoded from them only when a program asks
  // for it.
  virtual Result<void> write_image(Bytes png) = 0;
  // The same for an image whose pixels are at hand: `png` holds `image` encoded at `scale`, and
  // the TIFF comes from `image`.
  virtual Result<void> write_encoded_image(Bytes png, const imaging::Image& image, double scale) = 0;
};

class DesktopClipboard final : public Clipboard {
 public:
  explicit DesktopClipboard(MainThread& main_thread) : main_thread_(main_thread) {}
  std::optional<Bytes> read_image() override;
  Result<void> write_text(const std::string& text) override;
  Result<void> write_image(Bytes png) override;
  Result<void> write_encoded_image(Bytes png, const imaging::Image& image, double scale) override;

 private:
  Result<void> offer(Bytes png, const imaging::Image& image, double scale, bool with_tiff);
  MainThread& main_thread_;
};

// What a test put on or finds on the clipboard.
class FakeClipboard final : public Clipboard {
 public:
  struct Contents {
    std::optional<std::string> text;
    std::optional<Bytes> png;
    std::optional<Bytes> tiff;
  };
  std::optional<Bytes> read_image() override;
  Result<void> write_text(const std::string& text) override;
  Result<void> write_image(Bytes png) override;
  Result<void> write_encoded_image(Bytes png, const imaging::Image& image, double scale) override;

  Contents contents() const;
  void set_contents(Contents contents);
  int writes() const;
  // From now on every write is refused (as a clipboard that another program holds may refuse it).
  void refuse_writes(bool refuse);

 private:
  mutable std::mutex mutex_;
  Contents contents_;
  int writes_ = 0;
  bool refuse_ = false;
};

}  // namespace dornak::clipboard::platform
