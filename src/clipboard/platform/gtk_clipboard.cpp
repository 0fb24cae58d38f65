// The clipboard through GTK, on the main thread. An image is offered as PNG (the bytes as given)
// and as TIFF, which is only made (and the PNG decoded for it, when no pixels came with it) when a
// program asks for it. Text is offered in GTK's text targets. Each write says whether GTK took it.
// Reading is x11_reader.h's.
#include <gtk/gtk.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <memory>

#include "clipboard/platform/clipboard.h"
#include "clipboard/platform/x11_reader.h"
#include "core/log.h"
#include "imaging/platform/images.h"

namespace dornak::clipboard::platform {

namespace {

constexpr std::string_view kLogTarget = logging::target<"clipboard::platform">;

enum Target : guint { Png = 0, Tiff = 1 };

// What the clipboard offers while we own it; GTK frees it when another owner takes over.
struct Offer {
  Bytes png;
  imaging::Image image;  // empty: decoded from `png` when the TIFF is asked for
  double scale = 1;
  std::optional<Bytes> tiff;
};

std::optional<Bytes> make_tiff(const Offer& offer) {
  imaging::Image image = offer.image;
  double scale = offer.scale;
  if (image.empty()) {
    auto decoded = imaging::platform::decode(offer.png);
    if (!decoded) {
      logging::warn(kLogTarget, "TIFF für die Zwischenablage nicht erstellt: {}",
                    imaging::display_text(decoded.error()));
      return std::nullopt;
    }
    image = std::move(decoded->image);
    scale = decoded->scale;
  }
  auto tiff = imaging::platform::encode_tiff(image, scale);
  if (!tiff) {
    logging::warn(kLogTarget, "TIFF für die Zwischenablage nicht erstellt: {}", imaging::display_text(tiff.error()));
    return std::nullopt;
  }
  return std::move(*tiff);
}

void provide(GtkClipboard*, GtkSelectionData* selection, guint info, gpointer data) {
  auto* offer = static_cast<Offer*>(data);
  const Bytes* bytes = &offer->png;
  if (info == Tiff) {
    if (!offer->tiff) offer->tiff = make_tiff(*offer);
    if (!offer->tiff) return;
    bytes = &*offer->tiff;
  }
  gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8, bytes->data(), gint(bytes->size()));
}

void release(GtkClipboard*, gpointer data) { delete static_cast<Offer*>(data); }

void provide_text(GtkClipboard*, GtkSelectionData* selection, guint, gpointer data) {
  const auto* text = static_cast<const std::string*>(data);
  gtk_selection_data_set_text(selection, text->c_str(), gint(text->size()));
}

void release_text(GtkClipboard*, gpointer data) { delete static_cast<std::string*>(data); }

Result<void> refused() {
  logging::warn(kLogTarget, "Zwischenablage nicht belegt: {}", "GTK hat abgelehnt");
  return fail(std::string(kRefusedText));
}

GtkClipboard* general() { return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD); }

}  // namespace

DesktopClipboard::DesktopClipboard(MainThread& main_thread)
    : main_thread_(main_thread), cancel_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

DesktopClipboard::~DesktopClipboard() {
  if (cancel_fd_ >= 0) ::close(cancel_fd_);
}

ImageRead DesktopClipboard::read_image() {
  // The main thread serves Dornak's own clipboard: it must never wait for the owner's answer.
  if (main_thread_.is_current()) return fail("Zwischenablage nicht lesbar: nicht vom Hauptthread aus");
  return read_image_x11(ReadLimits{}, cancel_fd_);
}

void DesktopClipboard::cancel_reads() {
  if (cancel_fd_ >= 0) (void)::eventfd_write(cancel_fd_, 1);
}

Result<void> DesktopClipboard::write_text(const std::string& text) {
  auto owned = std::make_unique<std::string>(text);
  auto taken = main_thread_.call([&]() -> Result<void> {
    GtkTargetList* list = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add_text_targets(list, 0);
    gint count = 0;
    GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
    gtk_target_list_unref(list);
    std::string* offered = owned.release();
    const bool set = gtk_clipboard_set_with_data(general(), targets, guint(count), provide_text, release_text, offered);
    if (set) gtk_clipboard_set_can_store(general(), targets, count);
    gtk_target_table_free(targets, count);
    if (!set) {
      delete offered;
      return refused();
    }
    return {};
  });
  if (!taken) return fail(std::string(kRefusedText));
  return *taken;
}

Result<void> DesktopClipboard::write_image(Bytes png) {
  // A TIFF is offered only for bytes that begin as a PNG; nothing is decoded before it is asked for.
  const bool with_tiff = imaging::platform::png_size(png).has_value();
  return offer(std::move(png), {}, 1, with_tiff);
}

Result<void> DesktopClipboard::write_encoded_image(Bytes png, const imaging::Image& image, double scale) {
  return offer(std::move(png), image, scale, !image.empty());
}

Result<void> DesktopClipboard::offer(Bytes png, const imaging::Image& image, double scale, bool with_tiff) {
  auto offered = std::make_unique<Offer>();
  offered->png = std::move(png);
  offered->image = image;
  offered->scale = scale;
  auto taken = main_thread_.call([&]() -> Result<void> {
    GtkTargetEntry targets[] = {{const_cast<gchar*>(kPngTarget), 0, Png}, {const_cast<gchar*>(kTiffTarget), 0, Tiff}};
    Offer* owned = offered.release();
    if (!gtk_clipboard_set_with_data(general(), targets, with_tiff ? 2 : 1, provide, release, owned)) {
      delete owned;
      return refused();
    }
    gtk_clipboard_set_can_store(general(), targets, with_tiff ? 2 : 1);
    return {};
  });
  if (!taken) return fail(std::string(kRefusedText));
  return *taken;
}

}  // namespace dornak::clipboard::platform
