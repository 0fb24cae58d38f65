// Delivery and the still-capture flows that feed it.
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <system_error>

#include "actions/actions.h"
#include "capture/capture.h"
#include "core/log.h"
#include "core/trace.h"
#include "imaging/platform/images.h"
#include "output/output.h"
#include "settings/settings.h"
#include "shell/dialogs.h"
#include "shots/shots.h"
#include "windows/floating.h"
#include "windows/windows.h"

namespace dornak::actions {
namespace {

// The thumbnail window has a fixed width. Its height is that of the scaled image, at most 320,
// plus the footer, so at most 360. The inset is its distance from the right and bottom edges of
// the anchor.
constexpr double kThumbnailWidth = 260;
constexpr double kThumbnailMaxImageHeight = 320;
constexpr double kThumbnailFooter = 40;
constexpr double kThumbnailInset = 20;

// Returns the settings of this moment, or the defaults when no store is managed. A flow that needs
// several values should read them once, so that they belong together.
settings::Settings current_settings(const shell::App& app) {
  if (auto store = app.managed<settings::Store>()) return store->get();
  return {};
}

std::string image_text(imaging::ImageError error) { return std::string(imaging::display_text(error)); }

// Without a notifier the message is dropped; no flow fails because of it.
void notify(const Services& services, std::string_view title, std::string_view body) {
  if (services.notifier) services.notifier->show(std::string(title), std::string(body));
}

// Builds the thumbnail when there is none, sizes and places it, shows it without the focus.
Result<void> show_thumbnail(const shell::App& app, const geometry::Rect& frame) {
  // Window work has to happen on the main thread, while the flows run as background jobs. The
  // result is nested: the outer error means that the call itself did not go through, the inner one
  // comes from the shell.
  auto done = app.main_thread().call([&]() -> Result<void> {
    auto& shell = app.shell();
    if (!shell.has_window(kThumbnail)) {
      if (auto built = shell.create_window(std::string(kThumbnail), windows::thumbnail_options(frame)); !built) {
        return built;
      }
    }
    // Also needed for a window that already existed, because it still has the size and place of
    // the previous capture.
    if (auto sized = shell.set_size(kThumbnail, {frame.width, frame.height}); !sized) return sized;
    if (auto moved = shell.set_position(kThumbnail, {frame.x, frame.y}); !moved) return moved;
    return shell.show(kThumbnail);
  });
  if (!done) return fail(done.error());
  return *done;
}

// Turns a missing source into an error text, so that the flows never dereference a null pointer.
Result<capture::Capture> capture_of(const Services& services) {
  if (!services.source) return fail(std::string(capture::CaptureError::system("keine Quelle").text()));
  return capture::Capture(*services.source);
}

// An image file's bytes: regular files only, up to kMaxOpenFileBytes. Opened without blocking, so
// a FIFO named in place of an image never holds the caller up.
Result<std::vector<std::uint8_t>> read_image_file(const std::filesystem::path& path) {
  const auto system_text = [](int error) { return std::system_category().message(error); };
  // O_CLOEXEC keeps the descriptor out of programs started meanwhile, and O_NOCTTY keeps a
  // terminal device from becoming the controlling terminal.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return fail(system_text(errno));
  // Closes the descriptor on each of the many return paths below.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  // Asks about the open descriptor, not the path, so the checks apply to the very file that is
  // read even if the path is replaced meanwhile.
  if (::fstat(fd, &info) != 0) return fail(system_text(errno));
  if (!S_ISREG(info.st_mode)) return fail(fmt::format("{} ist keine gewöhnliche Datei", path.string()));
  // Shifting by 20 turns bytes into MiB: 104857600 bytes, for instance, would read as 100.
  const auto too_large = fmt::format("Datei ist zu groß (höchstens {} MiB)", kMaxOpenFileBytes >> 20);
  if (static_cast<std::uint64_t>(info.st_size) > kMaxOpenFileBytes) return fail(too_large);
  // Back to blocking reads for the regular file.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::vector<std::uint8_t> bytes;
  bytes.resize(static_cast<std::size_t>(info.st_size));
  std::size_t filled = 0;
  // Reads until end of file, whatever size fstat gave. For a file of 10 bytes the first read fills
  // the buffer, which then grows to 64 KiB; the next read returns 0 and ends the loop, and the
  // final resize cuts back to 10. An empty file gives an empty vector.
  for (;;) {
    if (filled == bytes.size()) {
      // The file may have grown since it was looked at.
      if (bytes.size() >= kMaxOpenFileBytes) {
        // The buffer is at the limit and full. One more byte tells a file of exactly the permitted
        // size, which is accepted, from a larger one.
        std::uint8_t probe;
        const auto more = ::read(fd, &probe, 1);
        if (more > 0) return fail(too_large);
        if (more < 0 && errno == EINTR) continue;
        if (more < 0) return fail(system_text(errno));
        break;
      }
      // Doubles the buffer, starting from at least 64 KiB, which also gets a size of 0 going. The
      // cap keeps it from growing past the limit, where the probe above takes over.
      bytes.resize(std::min<std::uint64_t>(std::max<std::size_t>(bytes.size() * 2, 64 * 1024), kMaxOpenFileBytes + 0));
    }
    const auto got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
    // A signal interrupted the read before it delivered anything: try again with the same
    // position.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(system_text(errno));
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  bytes.resize(filled);
  return bytes;
}

}  // namespace

// Full-screen captures draw the pointer unless the setting is Exclude; window and repeated-area
// captures draw it only for Include. Any other value of the setting therefore shows it in
// full-screen captures alone. The frozen picture never contains it.
bool draws_cursor(CursorFlow flow, settings::CursorCapture setting) {
  switch (flow) {
    case CursorFlow::Fullscreen: return setting != settings::CursorCapture::Exclude;
    case CursorFlow::Window:
    case CursorFlow::RepeatArea: return setting == settings::CursorCapture::Include;
    case CursorFlow::Freeze: return false;
  }
  return false;
}

// Places the thumbnail in the bottom right corner of the anchor. For 1920 × 1080 pixels on an
// anchor of the same size at the origin, the image height is 260 / 1.78 = 146.25, the frame height
// 186.25, x is 1920 - 260 - 20 = 1640 and y is 1080 - 186.25 - 20 = 873.75.
geometry::Rect thumbnail_geometry(std::uint64_t width, std::uint64_t height, const capture::Rect& anchor) {
  const double w = static_cast<double>(width);
  // A height of 0 would divide by zero below.
  const double h = height == 0 ? 1.0 : static_cast<double>(height);
  // The lower bound of 0.2 keeps a width of 0 from dividing by zero. Tall images are limited by
  // the maximum height: at a ratio of 0.5 the 520 become 320.
  const double image_height = std::min(kThumbnailWidth / std::max(w / h, 0.2), kThumbnailMaxImageHeight);
  const double frame_height = image_height + kThumbnailFooter;
  return {anchor.x + anchor.width - kThumbnailWidth - kThumbnailInset,
          anchor.y + anchor.height - frame_height - kThumbnailInset, kThumbnailWidth, frame_height};
}

// The common end of the still-capture flows: copy, save, store, then show or notify, as the
// settings ask. `anchor` is used only to place the thumbnail, so sources other than Area may pass
// any rectangle.
Result<void> deliver(const shell::App& app, const imaging::Image& image, CaptureSource source,
                     const capture::Rect& anchor, double scale) {
  auto found = services(app);
  if (!found) return fail(found.error());
  const auto& services = **found;
  auto shots = app.managed<shots::Shots>();
  if (!shots) return fail("Der Bildspeicher ist nicht eingerichtet");
  const auto settings = current_settings(app);
  const auto& after = settings.after_capture;
  const bool imported = source == CaptureSource::Imported;

  const bool copy = after.copy && !imported;
  const bool save = after.save && !imported;
  // An imported image is shown even when the setting says no; otherwise opening it would have no
  // visible effect.
  const bool show = after.show || imported;
  // Only area captures can end in the thumbnail; the other sources open the editor.
  const bool thumbnail = show && source == CaptureSource::Area && settings.area_opens == settings::AreaOpens::Thumbnail;

  // One encoding serves the clipboard, the saved file and the thumbnail's page, and only when one
  // of them takes it now; the editor's page maps the pixels, and the store makes the PNG when
  // something first asks for it.
  std::vector<std::uint8_t> png;
  if (copy || save || thumbnail) {
    auto encoded = imaging::platform::encode_png(image, scale, imaging::platform::PngSpeed::Fast);
    if (!encoded) return fail(image_text(encoded.error()));
    png = std::move(*encoded);
  }

  // A copy that the clipboard refused stops nothing else: the capture is still saved, stored and
  // shown, and the failure is the result.
  Result<void> copied;
  if (copy && services.clipboard) copied = services.clipboard->write_encoded_image(png, image, scale);

  if (save) {
    auto saved = output::save(image, settings, scale, png);
    // A failed save ends the delivery here: the capture is neither stored nor shown, and this
    // error is returned instead of one from the copy.
    if (!saved) return fail(saved.error().text());
    if (!after.show) notify(services, "Gespeichert", saved->string());
  }

  // Moves the PNG away, so it has to come after the copy and the save that read it. When nothing
  // asked for an encoding, the vector passed on is empty.
  const auto info = shots->insert(imaging::in_shared_memory(image), std::move(png), "image/png", scale);
  // The shot becomes current before a window is shown or told about it, so whoever reacts to the
  // event already finds it.
  shots->make_current(info.id);
  trace::mark("shot-stored");

  if (show) {
    std::string target;
    if (thumbnail) {
      if (auto shown = show_thumbnail(app, thumbnail_geometry(info.width, info.height, anchor)); !shown) return shown;
      target = kThumbnail;
    } else {
      auto shown = windows::show_editor(app, settings.always_on_top);
      if (!shown) return fail(shown.error());
      target = *shown;
    }
    // The target is the thumbnail's label or the one show_editor returned. The event goes out only
    // after that window was shown.
    if (auto sent = app.shell().emit_to(target, kShotReadyEvent, shots::to_json(info)); !sent) return sent;
    trace::mark("shot-shown");
    return copied;
  }
  // Reached only when no window is shown, which rules out imported images. A refused copy gets no
  // success message; its error is the result.
  if (after.copy && copied) notify(services, "Kopiert", "Die Aufnahme liegt in der Zwischenablage.");
  return copied;
}

// Gives up after one second. A missing service, a missing source or a failed query all come back
// as no position; only the failed query is logged.
std::optional<capture::Point> pointer_position(const shell::App& app) {
  auto found = services(app);
  if (!found || !(*found)->source) return std::nullopt;
  auto pointer = capture::Capture(*(*found)->source, std::chrono::milliseconds(1000)).pointer();
  if (!pointer) {
    logging::warn(kLogTarget, "Mauszeiger nicht gefunden: {}", pointer.error().text());
    return std::nullopt;
  }
  return *pointer;
}

Result<void> capture_fullscreen(const shell::App& app) {
  auto found = services(app);
  if (!found) return fail(found.error());
  auto capture = capture_of(**found);
  if (!capture) return fail(capture.error());
  const bool cursor = draws_cursor(CursorFlow::Fullscreen, current_settings(app).capture_cursor);
  trace::mark("fullscreen-start");
  auto shot = capture->display_under_cursor(cursor);
  if (!shot) return fail(shot.error().text());
  trace::mark("fullscreen-grabbed");
  // The image, the frame and the scale come from the same grab, so they describe the same display
  // even if the pointer has moved on since.
  return deliver(app, shot->image, CaptureSource::Fullscreen, shot->frame, shot->scale);
}

Result<void> capture_active_window(const shell::App& app) {
  auto found = services(app);
  if (!found) return fail(found.error());
  auto capture = capture_of(**found);
  if (!capture) return fail(capture.error());
  // The window is determined first and then grabbed by its id, so a change of focus in between
  // does not switch to another window. If it can no longer be grabbed, the flow fails.
  auto window = capture->frontmost_window();
  if (!window) return fail(window.error().text());
  const bool cursor = draws_cursor(CursorFlow::Window, current_settings(app).capture_cursor);
  auto grab = capture->window(window->id, cursor);
  if (!grab) return fail(grab.error().text());
  return deliver(app, grab->image, CaptureSource::Window, window->frame, grab->scale);
}

Result<void> repeat_area(const shell::App& app) {
  auto found = services(app);
  if (!found) return fail(found.error());
  auto state = session(app);
  if (!state) return fail(state.error());
  const auto last = (*state)->last_area.get();
  // Having no area yet is not a failure: the user gets a hint and the job ends successfully.
  if (!last) {
    notify(**found, "Noch kein Bereich", "Nimm zuerst einen Bereich auf, dann lässt er sich wiederholen.");
    return {};
  }
  auto capture = capture_of(**found);
  if (!capture) return fail(capture.error());
  const bool cursor = draws_cursor(CursorFlow::RepeatArea, current_settings(app).capture_cursor);
  auto shot = capture->display_by_id(last->display_id, cursor);
  if (!shot) return fail(shot.error().text());
  // Applies the remembered rectangle with the scale and pixel size of this new grab, since the
  // display may have changed its resolution after the area was chosen.
  const auto rect = geometry::crop_rect(last->rect, shot->scale, shot->image.width(), shot->image.height());
  auto crop = imaging::crop(shot->image, rect, true);
  if (!crop) return fail(image_text(imaging::ImageError::Graphics));
  // The anchor is the frame of the whole display, not the cropped area, so the thumbnail sits in
  // the corner of the display.
  return deliver(app, *crop, CaptureSource::Area, shot->frame, shot->scale);
}

Result<void> load_clipboard(const shell::App& app) {
  auto found = services(app);
  if (!found) return fail(found.error());
  const auto& services = **found;
  // Stays empty both when there is no clipboard service and when the clipboard holds no image; the
  // two cases get the same hint and end successfully.
  std::optional<clipboard::platform::Bytes> bytes;
  if (services.clipboard) {
    auto read = services.clipboard->read_image();
    // Given up because Dornak is ending: nobody waits for the image any more.
    if (!read && read.error() == clipboard::platform::kReadCancelledText) return {};
    if (!read) return fail(read.error());
    bytes = std::move(*read);
  }
  if (!bytes) {
    notify(services, "Kein Bild", "Die Zwischenablage enthält kein Bild.");
    return {};
  }
  auto decoded = imaging::platform::decode(*bytes);
  if (!decoded) return fail(image_text(decoded.error()));
  // The empty anchor is fine because an imported image never opens the thumbnail. The scale comes
  // from the decoded data.
  return deliver(app, decoded->image, CaptureSource::Imported, {}, decoded->scale);
}

Result<void> open_file(const shell::App& app, const std::filesystem::path& path) {
  auto bytes = read_image_file(path);
  if (!bytes) return fail(bytes.error());
  auto decoded = imaging::platform::decode(*bytes);
  if (!decoded) return fail(image_text(decoded.error()));
  return deliver(app, decoded->image, CaptureSource::Imported, {}, decoded->scale);
}

shell::FileDialogOptions open_image_request() {
  shell::FileDialogOptions options;
  options.title = "Bild öffnen";
  // Only what the decoders here read: a format without its gdk-pixbuf loader is not offered.
  shell::FileFilter images{"Bilder", {}};
  for (const char* extension : {"png", "jpg", "jpeg", "gif", "heic", "tiff", "webp"}) {
    if (imaging::platform::decodes_extension(extension)) images.extensions.emplace_back(extension);
  }
  options.filters = {std::move(images)};
  return options;
}

Result<std::filesystem::path> path_from_answer(const std::string& answer) {
  if (answer.find("://") == std::string::npos) return std::filesystem::path(answer);
  GError* error = nullptr;
  char* host = nullptr;
  char* path = g_filename_from_uri(answer.c_str(), &host, &error);
  if (!path) {
    std::string text = error ? error->message : "ungültige Adresse";
    if (error) g_error_free(error);
    return fail(text);
  }
  // Both strings belong to this function, so they are copied before g_free releases them. The host
  // is null when the URI names none.
  const std::string host_name = host ? host : "";
  std::filesystem::path result(path);
  g_free(path);
  g_free(host);
  if (!host_name.empty() && host_name != "localhost") {
    return fail(fmt::format("Die Datei liegt auf einem anderen Rechner: {}", answer));
  }
  return result;
}

Result<void> pick_and_open_file(const shell::App& app) {
  auto answer = shell::wait_for_open(app, open_image_request());
  if (!answer) return fail(answer.error());
  // No file chosen ends the flow without an error or a message. When there are several answers,
  // only the first is opened.
  if (answer->empty()) return {};
  auto path = path_from_answer(answer->front());
  if (!path) return fail(path.error());
  return open_file(app, *path);
}

json::Json to_json(const Recognized& recognized) {
  // Indexed by the enum's value, so the order must match the enumerators of Found.
  static constexpr const char* kFound[] = {"text", "code", "nothing"};
  json::Json out = json::Json::object();
  out["found"] = kFound[static_cast<int>(recognized.found)];
  out["text"] = recognized.text;
  return out;
}

// Codes take precedence: as soon as one is found, the recognized lines are ignored. The result
// reaches the clipboard before it is returned, and a refused write makes the whole recognition
// fail.
Result<Recognized, ocr::OcrError> recognize_to_clipboard(const shell::App& app, const imaging::Image& image) {
  auto found = services(app);
  if (!found) return tl::make_unexpected(ocr::OcrError{found.error()});
  const auto& services = **found;
  if (!services.recognize) return tl::make_unexpected(ocr::OcrError{"keine Texterkennung"});
  auto recognition = services.recognize(image);
  if (!recognition) return tl::make_unexpected(recognition.error());
  const auto settings = current_settings(app);
  Recognized result;
  if (!recognition->codes.empty()) {
    result.found = Found::Code;
    // Several codes are joined with a line break between them and none at the end: "a" and "b"
    // give "a\nb".
    for (std::size_t i = 0; i < recognition->codes.size(); ++i) {
      if (i > 0) result.text += '\n';
      result.text += recognition->codes[i];
    }
  } else {
    result.found = Found::Text;
    result.text = ocr::join_lines(recognition->lines, settings.ocr_remove_line_breaks);
  }
  // Covers codes and lines alike. With nothing found the clipboard is left alone, so its previous
  // content survives.
  if (result.text.empty()) {
    result.found = Found::Nothing;
  } else if (services.clipboard) {
    if (auto taken = services.clipboard->write_text(result.text); !taken) {
      return tl::make_unexpected(ocr::OcrError{taken.error()});
    }
  }
  return result;
}

}  // namespace dornak::actions
