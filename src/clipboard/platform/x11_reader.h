// Reading the clipboard's image over a connection of its own to the X server, on the calling
// thread: the targets first, then PNG (else TIFF) in one piece or in increments, each answer of
// the owner awaited for a limited time and the image's size bounded. An owner that never answers
// or offers gigabytes costs a few seconds and no memory, and the main thread, which serves
// Dornak's own clipboard, never waits for it.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "clipboard/platform/clipboard.h"
#include "core/result.h"

namespace dornak::clipboard::platform {

struct ReadLimits {
  std::chrono::milliseconds answer = kReadAnswerLimit;  // for each answer of the owner
  std::chrono::milliseconds whole = kReadWholeLimit;    // for the whole read
  std::size_t max_bytes = kMaxImageBytes;
};

// The image's bytes, none when no image is offered, or the German text of why it cannot be read.
// A read gives up at once, with kReadCancelledText, when `cancel_fd` (an eventfd; -1 for none)
// becomes readable.
ImageRead read_image_x11(const ReadLimits& limits, int cancel_fd);

}  // namespace dornak::clipboard::platform
