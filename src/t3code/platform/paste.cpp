// The paste sequence: permission, the target's process, activation, the waits, Ctrl+V.
#include "t3code/platform/platform.h"

namespace dornak::t3code::platform {
namespace {

// Polls until the window's application is in front or `limit` has passed, then tests once more.
bool wait_for_front(Desktop& desktop, const Clock& clock, const capture::WindowInfo& window, Duration limit) {
  const auto start = clock.now();
  while (true) {
    if (desktop.is_frontmost(window)) return true;
    if (clock.now() - start >= limit) break;
    clock.sleep_for(kPollInterval);
  }
  return desktop.is_frontmost(window);
}

}  // namespace

std::string_view display_text(PasteError error) {
  switch (error) {
    case PasteError::AccessibilityDenied:
      return "Dornak braucht die Freigabe unter Datenschutz & Sicherheit → Bedienungshilfen. Danach Dornak beenden "
             "und neu öffnen";
    case PasteError::NotFrontmost: return "Das Fenster ließ sich nicht nach vorn holen";
  }
  return "Das Fenster ließ sich nicht nach vorn holen";
}

Result<void, PasteError> paste_into(Desktop& desktop, const Clock& clock, const capture::WindowInfo& window) {
  if (!desktop.may_post_events() && !desktop.is_trusted()) {
    desktop.request_post_events();
    return tl::unexpected(PasteError::AccessibilityDenied);
  }
  if (!desktop.is_running(window)) return tl::unexpected(PasteError::NotFrontmost);
  desktop.activate(window);
  // A second chance after the first wait: there is no launcher to run by an application id on
  // this desktop, so the window manager simply gets more time.
  if (!wait_for_front(desktop, clock, window, kFirstWait) && !wait_for_front(desktop, clock, window, kSecondWait)) {
    return tl::unexpected(PasteError::NotFrontmost);
  }
  clock.sleep_for(kPauseBeforeKeys);
  // The focus may have moved during the pause; Ctrl+V must not land in another application.
  if (!desktop.is_frontmost(window)) return tl::unexpected(PasteError::NotFrontmost);
  desktop.paste_keys(true);
  clock.sleep_for(kPauseAfterKey);
  desktop.paste_keys(false);
  clock.sleep_for(kPauseAfterKey);
  return {};
}

}  // namespace dornak::t3code::platform
