// Drawing of test images with pango/cairo and ZXing's writer.
#include "ocr/test_images.h"

#include <ZXing/BitMatrix.h>
#include <ZXing/CharacterSet.h>
#include <ZXing/MultiFormatWriter.h>
#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <random>

// fontconfig, under pango, keeps its font cache for the life of the process: not a leak of the
// programs that draw with it.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace dornak::ocr::testing {

// Filling every byte with 255 gives opaque white. Widening `w` to size_t first makes the whole
// product 64-bit where size_t is, so a large canvas does not wrap in 32 bits; 900 by 200 gives
// 720,000 bytes.
Canvas::Canvas(std::uint32_t w, std::uint32_t h) : width(w), height(h), rgba(std::size_t{w} * h * 4, 255) {}

// Copies the whole canvas into a cairo surface, draws over it and copies everything back, so the
// glyph edges blend with whatever was painted before, such as a tinted bar. The cost follows the
// size of the canvas, not the length of the text.
void Canvas::text(int x, int y, const std::string& text, double pixel_size, std::uint32_t colour, bool bold) {
  // cairo draws into native-endian premultiplied ARGB; the result is copied back as RGBA.
  cairo_surface_t* surface =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(width), static_cast<int>(height));
  // The pixel memory belongs to the surface, so `data` is valid only until the surface is
  // destroyed at the end. Rows are addressed by cairo's stride, not by width times 4.
  unsigned char* data = cairo_image_surface_get_data(surface);
  int stride = cairo_image_surface_get_stride(surface);
  // cairo wants a flush before its pixels are touched directly and a mark_dirty afterwards;
  // without the pair it may work from stale contents.
  cairo_surface_flush(surface);
  for (std::uint32_t row = 0; row < height; ++row)
    for (std::uint32_t col = 0; col < width; ++col) {
      const std::uint8_t* s = &rgba[(std::size_t{row} * width + col) * 4];
      // One pixel is one 32-bit word with alpha on top: opaque 0x1a5fb4 becomes 0xff1a5fb4.
      // Nothing is multiplied here, because the canvas already holds premultiplied colour.
      auto* d = reinterpret_cast<std::uint32_t*>(data + row * static_cast<std::size_t>(stride)) + col;
      *d = (std::uint32_t{s[3]} << 24) | (std::uint32_t{s[0]} << 16) | (std::uint32_t{s[1]} << 8) | s[2];
    }
  cairo_surface_mark_dirty(surface);

  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, ((colour >> 16) & 0xff) / 255.0, ((colour >> 8) & 0xff) / 255.0, (colour & 0xff) / 255.0);
  // Pango puts the top-left corner of the layout at the current point, so `y` is the top of the
  // line and not its baseline.
  cairo_move_to(cr, x, y);
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* font = pango_font_description_from_string(bold ? "DejaVu Sans Bold" : "DejaVu Sans");
  // An absolute size is in device units, so the text does not depend on a configured screen
  // resolution. Pango counts in 1/1024 units: 20 pixels are passed as 20480.
  pango_font_description_set_absolute_size(font, pixel_size * PANGO_SCALE);
  pango_layout_set_font_description(layout, font);
  // With length -1 pango reads up to the terminating NUL.
  pango_layout_set_text(layout, text.c_str(), -1);
  pango_cairo_show_layout(cr, layout);
  // The layout keeps its own copy of the description, so it can be freed here.
  pango_font_description_free(font);
  g_object_unref(layout);
  cairo_destroy(cr);
  // Completes any pending drawing, so that the loop below reads finished pixels.
  cairo_surface_flush(surface);

  for (std::uint32_t row = 0; row < height; ++row)
    for (std::uint32_t col = 0; col < width; ++col) {
      std::uint32_t v = reinterpret_cast<const std::uint32_t*>(data + row * static_cast<std::size_t>(stride))[col];
      std::uint8_t* d = &rgba[(std::size_t{row} * width + col) * 4];
      // The casts keep the low eight bits of each shift: 0xff1a5fb4 comes back as 0x1a, 0x5f, 0xb4
      // and alpha 0xff.
      d[0] = static_cast<std::uint8_t>(v >> 16);
      d[1] = static_cast<std::uint8_t>(v >> 8);
      d[2] = static_cast<std::uint8_t>(v);
      d[3] = static_cast<std::uint8_t>(v >> 24);
    }
  cairo_surface_destroy(surface);
}

namespace {

// Enlarges each module of the matrix to a block of `module_w` by `module_h` pixels. Light modules
// are painted white as well, so the code's margin covers whatever lay beneath it.
void paint(Canvas& c, int x, int y, const ZXing::BitMatrix& bits, int module_w, int module_h) {
  for (int by = 0; by < bits.height(); ++by)
    for (int bx = 0; bx < bits.width(); ++bx) {
      std::uint8_t v = bits.get(bx, by) ? 0 : 255;
      for (int dy = 0; dy < module_h; ++dy)
        for (int dx = 0; dx < module_w; ++dx) {
          int px = x + bx * module_w + dx, py = y + by * module_h + dy;
          // Drops pixels outside the canvas one by one, so a code placed partly off the edge is
          // cut instead of writing past the buffer. The comparison is signed because `x` and `y`
          // may be negative.
          if (px < 0 || py < 0 || px >= static_cast<int>(c.width) || py >= static_cast<int>(c.height)) continue;
          std::uint8_t* d = &c.rgba[(static_cast<std::size_t>(py) * c.width + static_cast<std::size_t>(px)) * 4];
          d[0] = d[1] = d[2] = v;
          d[3] = 255;
        }
    }
}

}  // namespace

void Canvas::qr(int x, int y, const std::string& payload, int module) {
  // Size 1 asks the writer for one pixel per module; the margin is the quiet zone of 4 modules.
  auto bits = ZXing::MultiFormatWriter(ZXing::BarcodeFormat::QRCode)
                  .setMargin(4)
                  .setEncoding(ZXing::CharacterSet::UTF8)
                  .encode(payload, 1, 1);
  // (x, y) is the corner of the quiet zone: with modules of 6 pixels the symbol itself begins 24
  // pixels further right and down. The smallest QR code, 21 modules wide, takes (21 + 8) * 6 = 174
  // pixels.
  paint(*this, x, y, bits, module, module);
}

void Canvas::qr_bytes(int x, int y, const std::string& payload, int module) {
  std::wstring wide(payload.begin(), payload.end());
  // Where char is signed, the byte 0xFE would widen to a negative value; going through unsigned
  // char keeps it at 254, so each wide character stands for exactly one byte.
  for (auto& ch : wide) ch = static_cast<wchar_t>(static_cast<unsigned char>(ch));
  auto bits = ZXing::MultiFormatWriter(ZXing::BarcodeFormat::QRCode)
                  .setMargin(4)
                  .setEncoding(ZXing::CharacterSet::BINARY)
                  .encode(wide, 1, 1);
  paint(*this, x, y, bits, module, module);
}

void Canvas::code128(int x, int y, const std::string& payload, int bar_height, int module) {
  // The writer is asked for a height of 1; `paint` then stretches the matrix to `bar_height`,
  // while `module` sets the width of the narrowest bar.
  auto bits = ZXing::MultiFormatWriter(ZXing::BarcodeFormat::Code128).setMargin(10).encode(payload, 1, 1);
  paint(*this, x, y, bits, module, bar_height);
}

void Canvas::fill(int x, int y, int w, int h, std::uint32_t colour) {
  // The rectangle is clipped to the canvas before the loop: x = -10 with w = 30 fills columns 0 to
  // 19. A width or height of zero paints nothing.
  for (int py = std::max(0, y); py < std::min<int>(static_cast<int>(height), y + h); ++py)
    for (int px = std::max(0, x); px < std::min<int>(static_cast<int>(width), x + w); ++px) {
      std::uint8_t* d = &rgba[(static_cast<std::size_t>(py) * width + static_cast<std::size_t>(px)) * 4];
      d[0] = static_cast<std::uint8_t>(colour >> 16);
      d[1] = static_cast<std::uint8_t>(colour >> 8);
      d[2] = static_cast<std::uint8_t>(colour);
      d[3] = 255;
    }
}

void Canvas::noise(int x, int y, int w, int h, std::uint32_t seed) {
  // The same seed and rectangle give the same picture, since the output of mt19937 is fixed by the
  // C++ standard.
  std::mt19937 rng(seed);
  for (int py = std::max(0, y); py < std::min<int>(static_cast<int>(height), y + h); ++py)
    for (int px = std::max(0, x); px < std::min<int>(static_cast<int>(width), x + w); ++px) {
      std::uint8_t* d = &rgba[(static_cast<std::size_t>(py) * width + static_cast<std::size_t>(px)) * 4];
      // A smooth gradient with a little grain: no edges that read as letters.
      double fx = static_cast<double>(px - x) / w, fy = static_cast<double>(py - y) / h;
      // Grain from -4 to 4, drawn once per pixel and shared by the three channels, so it changes
      // brightness and barely the hue.
      int grain = static_cast<int>(rng() % 9) - 4;
      d[0] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(120 + 100 * fx) + grain, 0, 255));
      d[1] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(150 + 60 * fy) + grain, 0, 255));
      d[2] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(200 - 80 * fx * fy) + grain, 0, 255));
      d[3] = 255;
    }
}

// `y` is the cursor that `bar` and `body` both advance, so the order of the calls is the order on
// the page and in `lines`. The lines are appended without clearing the vector. Six bars of 54
// pixels, ten body lines of 24 and six gaps of 10 end at 624, within the 640 of the canvas; added
// content needs a taller page.
Canvas page_with_tinted_bars(std::vector<std::string>& lines) {
  Canvas page(1000, 640);
  int y = 0;
  auto bar = [&](std::uint32_t background, std::uint32_t ink, const std::string& heading) {
    // The bar must be filled before its heading is drawn, as `fill` overwrites. It is 42 pixels
    // high and the cursor moves by 54, which leaves 12 white pixels below it.
    page.fill(0, y, 1000, 42, background);
    page.text(16, y + 9, heading, 20, ink, true);
    lines.push_back(heading);
    y += 54;
  };
  auto body = [&](const std::vector<std::string>& paragraph) {
    for (const auto& line : paragraph) {
      page.text(16, y, line, 16, 0x333333);
      lines.push_back(line);
      y += 24;
    }
    y += 10;
  };
  bar(0x1f3a5f, 0xffffff, "Turnverein Lindenau von 1889");
  body({"Willkommen auf den Seiten unseres Vereins für Turnen, Gymnastik und Leichtathletik.",
        "Hier finden Sie die Übungszeiten, die Termine der Wettkämpfe und unsere Ansprechpartner."});
  bar(0x52be80, 0xffffff, "Neuigkeiten aus der Abteilung");
  body({"Die neue Halle an der Gartenstraße ist ab Montag für alle Gruppen geöffnet.",
        "Bitte bringen Sie saubere Hallenschuhe mit und melden Sie sich vorher an."});
  bar(0xf39c12, 0xffffff, "Termine im Dezember");
  body({"Am 14. Dezember feiern wir gemeinsam das Jahresende im großen Saal.",
        "Die Übungsstunden fallen vom 22. Dezember bis zum 6. Januar aus."});
  bar(0x5dade2, 0xffffff, "Mitgliedschaft und Beiträge");
  body({"Der Beitrag für Erwachsene beträgt 12 Euro im Monat, für Kinder 7 Euro.",
        "Familien zahlen höchstens 25 Euro, gleich wie viele Mitglieder sie haben."});
  // The one bar with dark ink on a light ground; the other five carry light ink.
  bar(0xd5e8f7, 0x1a5fb4, "Formulare zum Herunterladen");
  body({"Den Aufnahmeantrag und die Satzung finden Sie als Datei auf der Seite Service."});
  bar(0xb3261e, 0xfde8e6, "Kontakt und Anfahrt");
  body({"Geschäftsstelle: Lindenauer Markt 3, geöffnet dienstags von 16 bis 19 Uhr."});
  return page;
}

}  // namespace dornak::ocr::testing
