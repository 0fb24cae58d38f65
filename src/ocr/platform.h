// Recognition on Linux: tesseract 5 reads the text lines (German and English together), ZXing-cpp
// the QR and bar codes, both from one grey copy of the image made once.
//
// Each recognition runs on its caller's thread and nowhere else: tesseract's OpenMP team is held
// to that one thread, which on this class of machine is faster than a team and keeps concurrent
// recognitions from competing for the cores. Initialised tesseract engines are kept for reuse,
// because loading the two language models costs more than reading a screen area.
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
  std::size_t stride = 0;  // bytes per row; 0 means width * 4
  bool premultiplied = true;  // colour multiplied by alpha (imaging's Pixels), else straight (Image)
};

inline RgbaView view_of(const imaging::Image& image) {
  return {image.empty() ? nullptr : image.row(0), image.width(), image.height(), image.stride(), false};
}

// One pass over the image: text lines in reading order and code payloads. Fails with the
// engine's description.
Result<Recognition, OcrError> detect(const RgbaView& image);

// `detect`, retried once when it fails.
Result<Recognition, OcrError> recognize(const RgbaView& image);
inline Result<Recognition, OcrError> recognize(const imaging::Image& image) { return recognize(view_of(image)); }

// Loads the language models now, so that the first recognition does not pay for it. Optional.
void warm_up();

}  // namespace dornak::ocr::platform
