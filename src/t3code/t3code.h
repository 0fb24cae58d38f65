// Pasting a selected area straight into the "T3 Code" window: the image goes on the clipboard,
// the window is found among the on-screen windows by the setting `t3Window`, brought to the front,
// and Ctrl+V is typed into it. Whatever goes wrong after the clipboard, the image stays there and
// a notification says how to paste it by hand.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/platform/source.h"
#include "capture/types.h"
#include "clipboard/platform/clipboard.h"
#include "core/log.h"
#include "core/result.h"
#include "imaging/image.h"
#include "notify/notify.h"
#include "shell/shell.h"
#include "t3code/platform/platform.h"

namespace dornak::t3code {

inline constexpr std::string_view kLogTarget = logging::target<"t3code">;

inline constexpr std::string_view kDefaultWindowName = "T3 Code";
inline constexpr std::string_view kNotFoundTitle = "T3-Code-Fenster nicht gefunden";
inline constexpr std::string_view kNotFoundBody =
    "Das Bild liegt in der Zwischenablage. Öffne T3 Code und füge es mit ⌘V bzw. Strg+V ein.";
inline constexpr std::string_view kNotPastedTitle = "Nicht in T3 Code eingefügt";
inline constexpr std::string_view kNotPastedBody = "{}. Das Bild liegt in der Zwischenablage.";

// What a paste reaches the desktop through.
struct Paste {
  clipboard::platform::Clipboard& clipboard;
  capture::platform::Source& source;  // the on-screen windows
  notify::Notifier& notifier;
  // Activation and keys; nullptr: the X11 desktop, opened for this paste.
  platform::Desktop* desktop = nullptr;
  const Clock* clock = nullptr;  // nullptr: the machine's
};

// The lower-cased name to look for: `t3Window` trimmed, "T3 Code" when that is empty.
std::string needle(std::string_view t3_window);
// The first window, topmost first, whose application name or else title contains the needle
// (both lower-cased); none when no window matches.
std::optional<capture::WindowInfo> find_target(const std::vector<capture::WindowInfo>& windows,
                                               std::string_view needle);

// Encodes the image (PNG with its scale), puts it on the clipboard and pastes it into the target
// window. Fails only when the image cannot be encoded or the windows cannot be listed (with the
// error's display text); a missing window or a failed paste is told by a notification. Runs on a
// worker thread and blocks it for at most about 2.2 s.
Result<void> paste_image(const shell::App& app, const Paste& with, const imaging::Image& image, double scale);

}  // namespace dornak::t3code
