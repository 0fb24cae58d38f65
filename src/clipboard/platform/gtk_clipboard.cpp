// The clipboard through GTK, on the main thread. An image is offered as PNG (the bytes as given)
// and as TIFF, which is only encoded when a program asks for it. Reading is x11_reader.h's.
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
  imaging::Image image;
  double scale = 1;
  std::optional<Bytes> tiff;
};

void provide(GtkClipboard*, GtkSelectionData* selection, guint info, gpointer data) {
  auto* offer = static_cast<Offer*>(data);
  const Bytes* bytes = &offer->png;
  if (info == Tiff) {
    if (!offer->tiff) {
      auto tiff = imaging::platform::encode_tiff(offer->image, offer->scale);
      if (!tiff) {
        logging::warn(kLogTarget, "TIFF für die Zwischenablage nicht erstellt: {}",
                      imaging::display_text(tiff.error()));
        return;
      }
      offer->tiff = std::move(*tiff);
    }
    bytes = &*offer->tiff;
  }
  gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8, bytes->data(), gint(bytes->size()));
}

void release(GtkClipboard*, gpointer data) { delete static_cast<Offer*>(data); }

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

void DesktopClipboard::write_text(const std::string& text) {
  (void)main_thread_.call([&] { gtk_clipboard_set_text(general(), text.c_str(), gint(text.size())); });
}

void DesktopClipboard::write_image(const Bytes& png) {
  // Decoding happens on the calling thread; only the clipboard call itself needs the main thread.
  auto decoded = imaging::platform::decode(png);
  if (decoded)
    offer(png, decoded->image, decoded->scale);
  else
    offer(png, {}, 1);
}

void DesktopClipboard::write_encoded_image(Bytes png, const imaging::Image& image, double scale) {
  offer(std::move(png), image, scale);
}

// Offers the PNG, and TIFF made from `image` when it is not empty.
void DesktopClipboard::offer(Bytes png, const imaging::Image& image, double scale) {
  auto offered = std::make_unique<Offer>();
  offered->png = std::move(png);
  offered->image = image;
  offered->scale = scale;
  const bool with_tiff = !image.empty();
  (void)main_thread_.call([&] {
    GtkTargetEntry targets[] = {{const_cast<gchar*>(kPngTarget), 0, Png}, {const_cast<gchar*>(kTiffTarget), 0, Tiff}};
    Offer* owned = offered.release();
    if (!gtk_clipboard_set_with_data(general(), targets, with_tiff ? 2 : 1, provide, release, owned)) {
      delete owned;
      logging::warn(kLogTarget, "Zwischenablage nicht belegt: {}", "GTK hat abgelehnt");
      return;
    }
    gtk_clipboard_set_can_store(general(), targets, with_tiff ? 2 : 1);
  });
}

}  // namespace dornak::clipboard::platform
