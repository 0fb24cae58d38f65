// Recognition on Linux: tesseract 5 reads the text lines (German and English together), ZXing-cpp
// the QR and bar codes.
//
// The text engines read a grey image made from the colours, in which each pixel is as dark as it
// is far from the background it sits on, so that text on tinted bars keeps its contrast; the
// code reader reads a plain grey copy. One engine lays out the whole image, which decides the
// text lines; meanwhile several others lay out blocks of it (cut along blank rows and wide blank
// columns) and read the lines they find there ahead, and a line read ahead counts where the
// whole layout has the same line. Each line is scaled up when its text is small; the codes are
// read on a thread of their own. Every engine runs with one OpenMP thread: parallel lines scale
// better than tesseract's own teams. Initialised engines, at most one a core (up to 8), are kept
// in a pool for a while after their last use, because loading the two language models costs more
// than reading a screen area, and released after that. The pool's own threads (named
// kEngineThreadName) load engines in the background and release them; each ends when its job is
// done. Every other thread a recognition starts has ended when it returns.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "imaging/image.h"
#include "ocr/layout.h"
#include "ocr/ocr.h"

namespace dornak::ocr::platform {

using ocr::RgbaView;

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

// Starts loading engines in the background, on half the cores, until there is one a core, so
// that the next recognition finds them loaded. Returns at once. Optional.
void warm_up();

// How long idle engines stay loaded after they were last used: 25 to 40 MB each.
inline constexpr std::chrono::milliseconds kEngineHold{60'000};
inline constexpr const char* kEngineThreadName = "ocr-engines";
// The engines loaded and idle now.
std::size_t engines_kept();
// Another time for idle engines to stay loaded (tests shorten it), from their last use on.
void hold_engines_for(std::chrono::milliseconds hold);

}  // namespace dornak::ocr::platform
