// What the capture actions reach the desktop through: the capture source, the clipboard,
// notifications, the screen-access test, recognition and the recording backend. One managed
// `Services` holds them; `desktop_services` builds the real ones, tests put fakes in. (Dialogs
// are the shell's.)
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/platform/source.h"
#include "capture/recording.h"
#include "clipboard/platform/clipboard.h"
#include "core/result.h"
#include "imaging/image.h"
#include "notify/notify.h"
#include "ocr/ocr.h"
#include "permission/permission.h"
#include "shell/shell.h"

namespace dornak::actions {

struct Services {
  std::shared_ptr<capture::platform::Source> source;
  std::shared_ptr<clipboard::platform::Clipboard> clipboard;
  std::shared_ptr<notify::Notifier> notifier;
  std::shared_ptr<permission::Permissions> permissions;
  // Text and code recognition of an image.
  std::function<Result<ocr::Recognition, ocr::OcrError>(const imaging::Image&)> recognize;
  // Readies recognition ahead of an image (loads its engines in the background) and returns at
  // once; may be empty.
  std::function<void()> prepare_recognition;
  std::shared_ptr<capture::RecordingBackend> recording_backend;
};

// The real services of this desktop (X11 capture, the GTK clipboard, D-Bus notifications, the X11
// screen-access test, tesseract and ZXing, the FFmpeg recorder).
// Fails when the X display cannot be opened for capturing.
Result<std::shared_ptr<Services>> desktop_services(const shell::App& app);

}  // namespace dornak::actions
