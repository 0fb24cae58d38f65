// The three ways a finished capture leaves Dornak: onto the clipboard, into a new dated file in the
// save folder, or into a file the user chose; and their error.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>
#include <variant>

#include "clipboard/platform/clipboard.h"
#include "core/result.h"
#include "imaging/image.h"
#include "settings/settings.h"

namespace dornak::output {

class OutputError {
 public:
  static OutputError image(imaging::ImageError error) { return OutputError(error); }
  static OutputError io(std::error_code error) { return OutputError(error); }
  // The clipboard did not take the image; its text.
  static OutputError clipboard(std::string text) { return OutputError(Clipboard{std::move(text)}); }

  // The image error's own text, "Speichern fehlgeschlagen: " and the system's message, or the
  // clipboard's text.
  std::string text() const;
  // "Image(Encoding)", "Io(No such file or directory)", "Clipboard(…)".
  std::string debug() const;

  const imaging::ImageError* image_error() const { return std::get_if<imaging::ImageError>(&value_); }
  // The input/output error behind an `Io` failure; none for an image failure.
  const std::error_code* io_error() const { return std::get_if<std::error_code>(&value_); }

 private:
  struct Clipboard {
    std::string text;
  };
  using Value = std::variant<imaging::ImageError, std::error_code, Clipboard>;
  explicit OutputError(Value value) : value_(std::move(value)) {}
  Value value_;
};

template <class T>
using OutputResult = Result<T, OutputError>;

// Puts the image on the clipboard at its full pixel size, as PNG (and TIFF) with the resolution of
// `scale`. Downscaling on save does not apply here.
OutputResult<void> copy(const imaging::Image& image, double scale, clipboard::platform::Clipboard& clipboard);
// The same for an image at hand as a PNG (the page's, a stored shot's): its bytes go on as they are,
// with the resolution of `scale` set, without decoding and encoding it again; bytes that are no
// whole PNG give `Decoding`.
OutputResult<void> copy_png(std::span<const std::uint8_t> png, double scale, clipboard::platform::Clipboard& clipboard);

// Writes the image as a new dated file in the save folder and returns its path: PNG, or JPEG when
// the setting is "auto" and the image looks like a photograph; halved to points first when the
// settings ask to downscale.
OutputResult<std::filesystem::path> save(const imaging::Image& image, const settings::Settings& settings, double scale);
// The same, with `png` holding `image` already encoded as PNG at `scale` (as delivery has it for the
// clipboard and the shot store): a PNG file of the image as it is, not downscaled, is written from
// these bytes instead of encoding the image once more.
OutputResult<std::filesystem::path> save(const imaging::Image& image, const settings::Settings& settings, double scale,
                                         std::span<const std::uint8_t> png);

// Writes the image to `target`, replacing what is there: JPEG for the extensions jpg and jpeg (in
// any case), else PNG. The folder must exist. The previous file stays whole until the new one is
// complete.
OutputResult<void> save_as(const imaging::Image& image, const settings::Settings& settings,
                           const std::filesystem::path& target, double scale);

// The size an image of `width` × `height` pixels at `scale` has when saved at scale 1: each side
// divided by the scale, rounded half away from zero, at least 1.
std::pair<std::uint32_t, std::uint32_t> downscaled_size(std::uint32_t width, std::uint32_t height, double scale);

}  // namespace dornak::output
