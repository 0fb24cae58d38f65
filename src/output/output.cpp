// Copying and saving captures.
#include "output/output.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>

#include <fmt/format.h>

#include "core/ascii.h"
#include "core/whole_file.h"
#include "files/files.h"
#include "imaging/platform/images.h"

namespace dornak::output {

namespace fs = std::filesystem;

// The value holds exactly one of three alternatives. Once the image and input/output errors are
// ruled out, only the clipboard text remains, so std::get cannot throw here.
std::string OutputError::text() const {
  if (auto* image = image_error()) return std::string(imaging::display_text(*image));
  if (auto* io = io_error()) return "Speichern fehlgeschlagen: " + io->message();
  return std::get<Clipboard>(value_).text;
}

std::string OutputError::debug() const {
  if (auto* image = image_error()) return fmt::format("Image({})", imaging::debug_name(*image));
  if (auto* io = io_error()) return fmt::format("Io({})", io->message());
  return fmt::format("Clipboard({})", std::get<Clipboard>(value_).text);
}

// Each side is worked out on its own: 1001 by 3 at scale 2 gives 500.5 and 1.5, hence 501 by 2.
// One pixel at scale 3 rounds to 0 and is raised to 1, so no side vanishes.
std::pair<std::uint32_t, std::uint32_t> downscaled_size(std::uint32_t width, std::uint32_t height, double scale) {
  auto side = [scale](std::uint32_t pixels) {
    return static_cast<std::uint32_t>(std::max(1.0, std::round(static_cast<double>(pixels) / scale)));
  };
  return {side(width), side(height)};
}

namespace {

// An image together with the scale its file must record; the two change together when the image is
// downscaled.
struct Prepared {
  imaging::Image image;
  double scale;
};

OutputResult<Prepared> downscale_if_asked(const imaging::Image& image, const settings::Settings& settings,
                                          double scale) {
  // Written as a negated comparison so that a NaN scale also passes the image through unchanged.
  if (!(scale > 1) || !settings.downscale_on_save) return Prepared{image, scale};
  auto [width, height] = downscaled_size(image.width(), image.height(), scale);
  auto resized = imaging::platform::resize(image, width, height);
  if (!resized) return tl::unexpected(OutputError::image(resized.error()));
  // The pixels now match the size in points, so the file must record scale 1; keeping the old
  // scale would make it show smaller again.
  return Prepared{*resized, 1.0};
}

// Writes `bytes` to a new file beside `target` and moves it over `target`, so that a write that
// fails halfway leaves the earlier file as it was. The mark is set before the move.
OutputResult<void> replace_file(const fs::path& target, std::span<const std::uint8_t> bytes) {
  // Through a link to the file it names, as writing into the link would.
  std::error_code ec;
  // Moving a file over a symbolic link would replace the link itself, so the destination becomes
  // the file behind it. A target that does not exist yet is no link and stays as given; the error
  // code of that first query is therefore not examined.
  fs::path destination = target;
  if (fs::symlink_status(target, ec).type() == fs::file_type::symlink) {
    destination = fs::weakly_canonical(target, ec);
    if (ec) return tl::unexpected(OutputError::io(ec));
  }

  files::IoResult<void> marked;
  whole_file::Options options;
  // The hook's result is carried out through `marked`, which is looked at only after the write
  // itself has succeeded. Marking the temporary file means the target never appears under its name
  // before the mark was attempted.
  options.before_rename = [&](const fs::path& temporary) { marked = files::mark_as_screen_capture(temporary); };
  if (auto error = whole_file::replace_whole(destination, bytes, options)) {
    return tl::unexpected(OutputError::io(error));
  }
  // A mark that could not be set is a failed save, though the file is written.
  if (!marked) return tl::unexpected(OutputError::io(marked.error()));
  return {};
}

}  // namespace

OutputResult<void> copy(const imaging::Image& image, double scale, clipboard::platform::Clipboard& clipboard) {
  // Encoding comes first, so an image that cannot be encoded returns before the clipboard is
  // touched.
  auto png = imaging::platform::encode_png(image, scale, imaging::platform::PngSpeed::Fast);
  if (!png) return tl::unexpected(OutputError::image(png.error()));
  if (auto taken = clipboard.write_encoded_image(std::move(*png), image, scale); !taken) {
    return tl::unexpected(OutputError::clipboard(taken.error()));
  }
  return {};
}

OutputResult<void> copy_png(std::span<const std::uint8_t> png, double scale,
                            clipboard::platform::Clipboard& clipboard) {
  auto marked = imaging::platform::png_with_resolution(png, scale);
  if (!marked) return tl::unexpected(OutputError::image(marked.error()));
  if (auto taken = clipboard.write_image(std::move(*marked)); !taken) {
    return tl::unexpected(OutputError::clipboard(taken.error()));
  }
  return {};
}

OutputResult<fs::path> save(const imaging::Image& image, const settings::Settings& settings, double scale) {
  // An empty span means that no PNG is at hand, which makes the full version encode the image
  // itself.
  return save(image, settings, scale, {});
}

// Settles the pixels first, then the format, then whether the given bytes can serve, and only then
// touches the folder; a failure before that leaves nothing on disk.
OutputResult<fs::path> save(const imaging::Image& image, const settings::Settings& settings, double scale,
                            std::span<const std::uint8_t> png) {
  auto prepared = downscale_if_asked(image, settings, scale);
  if (!prepared) return tl::unexpected(prepared.error());
  // False once the image was downscaled: `png` then holds the larger picture and must not be
  // written.
  const bool as_given = prepared->image.same_as(image);

  bool jpeg = false;
  // Only Auto looks at the content, and the photograph test needs pixels, so an empty image is
  // turned away before it.
  if (settings.save_format == settings::SaveFormat::Auto) {
    if (prepared->image.empty()) return tl::unexpected(OutputError::image(imaging::ImageError::Graphics));
    jpeg = imaging::looks_photographic(prepared->image);
  }
  // Owns the newly encoded bytes that `bytes` may point into, so it has to outlive the block
  // below, up to the write.
  imaging::platform::Bytes encoded;
  std::span<const std::uint8_t> bytes = png;
  // The given PNG is used only if the file is to be a PNG, the image is unchanged and there are
  // bytes at all. A photograph under Auto, for example, is encoded as JPEG even with a PNG at
  // hand.
  if (jpeg || !as_given || png.empty()) {
    auto made = imaging::platform::encode(prepared->image, jpeg, prepared->scale);
    if (!made) return tl::unexpected(OutputError::image(made.error()));
    encoded = std::move(*made);
    bytes = encoded;
  }

  auto path = files::save_in_folder(files::save_folder(settings.save_folder), bytes, jpeg ? "jpg" : "png");
  if (!path) return tl::unexpected(OutputError::io(path.error()));
  return *path;
}

// The name alone decides the format here; of the settings only the wish to downscale counts.
OutputResult<void> save_as(const imaging::Image& image, const settings::Settings& settings, const fs::path& target,
                           double scale) {
  // The system would cut the path at a NUL and write another file than the one named.
  if (target.native().find('\0') != std::string::npos) {
    return tl::unexpected(OutputError::io(std::make_error_code(std::errc::invalid_argument)));
  }
  std::string extension = target.extension().string();
  // The extension comes with its dot: ".JPEG" is compared as "JPEG". A name without one leaves the
  // string empty and gives a PNG.
  if (!extension.empty()) extension.erase(0, 1);
  bool jpeg = ascii::iequals(extension, "jpg") || ascii::iequals(extension, "jpeg");

  // Resizing and encoding finish before the target is opened for replacement, so their failures
  // leave an existing file alone.
  auto prepared = downscale_if_asked(image, settings, scale);
  if (!prepared) return tl::unexpected(prepared.error());
  auto bytes = imaging::platform::encode(prepared->image, jpeg, prepared->scale);
  if (!bytes) return tl::unexpected(OutputError::image(bytes.error()));
  return replace_file(target, *bytes);
}

}  // namespace dornak::output
