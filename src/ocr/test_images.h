// Images for recognition tests and the benchmark, drawn here rather than stored: text set with
// pango in DejaVu Sans, QR and bar codes drawn by ZXing's writer, all as premultiplied RGBA.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ocr/platform/recognition.h"

namespace dornak::ocr::testing {

struct Canvas {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // opaque white to begin with

  Canvas(std::uint32_t w, std::uint32_t h);
  platform::RgbaView view() const { return {rgba.data(), width, height, std::size_t{width} * 4}; }

  // Sets `text` (one line, or several separated by "\n") with its top-left corner at (x, y), in
  // the colour 0xRRGGBB (near-black to begin with). `bold` sets it in DejaVu Sans Bold.
  void text(int x, int y, const std::string& text, double pixel_size = 20, std::uint32_t colour = 0x1a1a1a,
            bool bold = false);
  // Fills a rectangle with the opaque colour 0xRRGGBB.
  void fill(int x, int y, int w, int h, std::uint32_t colour);
  // Draws a QR code of `payload` (`payload` taken as UTF-8) with modules of `module` pixels.
  void qr(int x, int y, const std::string& payload, int module = 6);
  // Draws a QR code holding the raw bytes of `payload` in byte mode with no character set.
  void qr_bytes(int x, int y, const std::string& payload, int module = 6);
  // Draws a Code 128 bar code of `payload`, `height` pixels tall, bars `module` pixels wide.
  void code128(int x, int y, const std::string& payload, int height = 80, int module = 3);
  // Fills a rectangle with a colour noise that looks like nothing.
  void noise(int x, int y, int w, int h, std::uint32_t seed);
};

// A crop of a web page as a person would select it: a title bar, headings on tinted bars of
// several colours (light text on dark and mid-tone bars, dark text on light ones) and body text
// of 16 px. `lines` receives every drawn line from top to bottom.
Canvas page_with_tinted_bars(std::vector<std::string>& lines);

}  // namespace dornak::ocr::testing
