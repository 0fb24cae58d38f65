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

#include "ocr/ocr.h"

namespace dornak::ocr::platform {

// An image as 8-bit RGBA rows with premultiplied alpha (what imaging's pixels hold).
struct RgbaView {
  const std::uint8_t* data = nullptr;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t stride = 0;  // bytes per row; 0 means width * 4
};

// One pass over the image: text lines in reading order and code payloads. Fails with the
// engine's description.
Result<Recognition, OcrError> detect(const RgbaView& image);

// `detect`, retried once when it fails.
Result<Recognition, OcrError> recognize(const RgbaView& image);

// Loads the language models now, so that the first recognition does not pay for it. Optional.
void warm_up();

}  // namespace dornak::ocr::platform
