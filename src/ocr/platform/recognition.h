// Recognition on Linux: tesseract 5 reads the text lines (German and English together), ZXing-cpp
// the QR and bar codes.
//
// The text engines read a grey image made from the colours, in which each pixel is as dark as it
// is far from the background it sits on, so that text on tinted bars keeps its contrast; the
// code reader reads a plain grey copy. One engine finds the text lines, then several read them at
// once, each line scaled up when its text is small, while the codes are read on a thread of their
// own. Every engine runs with one OpenMP thread: parallel lines scale better than tesseract's own
// teams, and all threads are ended when the recognition returns. Initialised engines are kept for
// reuse, because loading the two language models costs more than reading a screen area.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imaging/image.h"
#include "ocr/ocr.h"

namespace dornak::ocr::platform {

// An image as 8-bit RGBA rows. Transparent parts read as white paper.
struct RgbaView {
  const std::uint8_t* data = nullptr;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t stride = 0;     // bytes per row; 0 means width * 4
  bool premultiplied = true;  // colour multiplied by alpha (imaging's Pixels), else straight (Image)
};

inline RgbaView view_of(const imaging::Image& image) {
  return {image.empty() ? nullptr : image.row(0), image.width(), image.height(), image.stride(), false};
}

// One pass over the image: text lines in reading order and code payloads. Fails with the
// engine's description. `engines` is the most text engines that read at once; 0 means one for
// each core, up to 8.
Result<Recognition, OcrError> detect(const RgbaView& image, unsigned engines = 0);

// `detect`, retried once when it fails.
Result<Recognition, OcrError> recognize(const RgbaView& image);
inline Result<Recognition, OcrError> recognize(const imaging::Image& image) { return recognize(view_of(image)); }

// Loads the language models now, so that the first recognition does not pay for it. Optional.
void warm_up();

}  // namespace dornak::ocr::platform
