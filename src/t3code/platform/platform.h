// The desktop under the paste into "T3 Code": whether synthetic keys may be sent, the target's
// process, activation through the window manager, the window in front and the keys of Ctrl+V.
//
// `paste_into` is the sequence with its waits; it reaches the desktop only through `Desktop` and
// the time only through the clock it is given (core/clock.h), so tests run it against a fake on
// a stepping clock. X11Desktop
// (x11_desktop.h) is the real one: EWMH activation and XTest keys on its own XCB connection.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>

#include "capture/types.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/result.h"

namespace dornak::t3code::platform {

inline constexpr std::string_view kLogTarget = logging::target<"t3code::platform">;

enum class PasteError : std::uint8_t { AccessibilityDenied = 0, NotFrontmost = 1 };
std::string_view display_text(PasteError error);

using Duration = std::chrono::steady_clock::duration;

inline constexpr auto kPollInterval = std::chrono::milliseconds(25);
inline constexpr auto kFirstWait = std::chrono::milliseconds(500);
inline constexpr auto kSecondWait = std::chrono::milliseconds(1500);
inline constexpr auto kPauseBeforeKeys = std::chrono::milliseconds(150);
inline constexpr auto kPauseAfterKey = std::chrono::milliseconds(15);

class Desktop {
 public:
  virtual ~Desktop() = default;
  // Whether synthetic key events may be posted, and whether the accessibility grant is given;
  // either one is enough.
  virtual bool may_post_events() = 0;
  virtual bool is_trusted() = 0;
  // Asks for the grant (the answer is not used).
  virtual void request_post_events() = 0;
  // Whether the window's application still runs (its process; a window that names none: the
  // window itself still exists).
  virtual bool is_running(const capture::WindowInfo& window) = 0;
  // Asks the window manager to bring the window and its application to the front.
  virtual void activate(const capture::WindowInfo& window) = 0;
  // Whether the window's application is the one in front (the active window belongs to its
  // process; a window that names no process: it is the active window).
  virtual bool is_frontmost(const capture::WindowInfo& window) = 0;
  // Presses (down) or releases (up) Ctrl+V: Control and V down, or V and Control up.
  virtual void paste_keys(bool down) = 0;
};

// Brings the window to the front, waiting for it as long as the waits allow, and types Ctrl+V into
// it. The keys go only to the application that was checked: "in front" is tested again right
// before they are sent.
Result<void, PasteError> paste_into(Desktop& desktop, const Clock& clock, const capture::WindowInfo& window);

}  // namespace dornak::t3code::platform
