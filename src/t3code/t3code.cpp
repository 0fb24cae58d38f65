// Finding the "T3 Code" window and pasting the image into it.
#include "t3code/t3code.h"

#include <fmt/format.h>
#include <glib.h>

#include "capture/capture.h"
#include "core/log.h"
#include "core/utf8.h"
#include "imaging/platform/images.h"
#include "settings/settings.h"
#include "t3code/platform/x11_desktop.h"

namespace dornak::t3code {
namespace {

// Full Unicode lower-casing.
std::string lower(std::string_view text) {
  // GLib's UTF-8 functions require valid input, and window titles come from other programs.
  const std::string valid = utf8::make_valid(text);
  gchar* down = g_utf8_strdown(valid.data(), static_cast<gssize>(valid.size()));
  std::string out = down ? down : "";
  g_free(down);
  return out;
}

// White space (Unicode's) trimmed at both ends.
std::string trim(std::string_view text) {
  const std::string valid = utf8::make_valid(text);
  const char* begin = valid.data();
  const char* end = valid.data() + valid.size();
  while (begin < end && g_unichar_isspace(g_utf8_get_char(begin))) begin = g_utf8_next_char(begin);
  while (end > begin) {
    // Steps back a whole character, not a byte, and never before `begin`. Text of white space
    // alone is already used up by the first loop and gives "".
    const char* prev = g_utf8_find_prev_char(begin, end);
    if (!prev || !g_unichar_isspace(g_utf8_get_char(prev))) break;
    end = prev;
  }
  return std::string(begin, end);
}

void tell_not_pasted(const Paste& with, platform::PasteError error) {
  const std::string_view text = platform::display_text(error);
  logging::warn(kLogTarget, "{}", text);
  with.notifier.show(std::string(kNotPastedTitle), fmt::format(fmt::runtime(kNotPastedBody), text));
}

}  // namespace

std::string needle(std::string_view t3_window) {
  std::string trimmed = trim(t3_window);
  // Also keeps the needle from being empty; find("") succeeds at position 0, so the first window
  // would match, whatever it is.
  if (trimmed.empty()) trimmed = kDefaultWindowName;
  return lower(trimmed);
}

std::optional<capture::WindowInfo> find_target(const std::vector<capture::WindowInfo>& windows,
                                               std::string_view needle) {
  for (const capture::WindowInfo& window : windows) {
    // The window order outranks the field: an earlier window that matches by title wins over a
    // later one that matches by application name. The needle is compared as given, so it must
    // already be lower-cased.
    if (lower(window.app).find(needle) != std::string::npos) return window;
    if (lower(window.title).find(needle) != std::string::npos) return window;
  }
  return std::nullopt;
}

Result<void> paste_image(const shell::App& app, const Paste& with, const imaging::Image& image, double scale) {
  // Encoded first, so a failure here leaves the clipboard as it was.
  auto png = imaging::platform::encode_png(image, scale, imaging::platform::PngSpeed::Fast);
  if (!png) return fail(std::string(imaging::display_text(png.error())));
  with.clipboard.write_image(*png);
  // From here on the image can be pasted by hand, whatever happens.

  std::string t3_window(kDefaultWindowName);
  // Without a settings store the default name stays in place.
  if (auto store = app.managed<settings::Store>()) t3_window = store->get().t3_window;
  auto windows = capture::Capture(with.source).windows();
  if (!windows) return fail(windows.error().text());

  auto target = find_target(*windows, needle(t3_window));
  if (!target) {
    with.notifier.show(std::string(kNotFoundTitle), std::string(kNotFoundBody));
    return {};
  }

  // Owns the desktop opened below. It is declared outside the `if` because `desktop` points into
  // it until the paste is over.
  std::unique_ptr<platform::X11Desktop> opened;
  platform::Desktop* desktop = with.desktop;
  if (!desktop) {
    auto x11 = platform::X11Desktop::open();
    if (!x11) {
      logging::warn(platform::kLogTarget, "Keine Verbindung zur X-Anzeige: {}", x11.error());
      tell_not_pasted(with, platform::PasteError::NotFrontmost);
      return {};
    }
    opened = std::move(*x11);
    desktop = opened.get();
  }
  const Clock& clock = with.clock ? *with.clock : monotonic_clock();
  // At worst the sleeps add up to 500 + 1500 + 150 + 2 × 15 = 2180 ms. A failed paste is told to
  // the user, yet the function still returns success.
  if (auto pasted = platform::paste_into(*desktop, clock, *target); !pasted) tell_not_pasted(with, pasted.error());
  return {};
}

}  // namespace dornak::t3code
