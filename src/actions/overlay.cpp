// The selection overlay, native side.
#include "actions/overlay.h"

namespace dornak::actions {

namespace {
constexpr std::string_view kNotBuilt = "Die Auswahl ist in dieser Version noch nicht eingebaut";
}

Result<void> start_overlay(const shell::App&, OverlayMode, std::uint32_t) { return fail(std::string(kNotBuilt)); }
std::string overlay_label(std::uint32_t display_id) { return "overlay-" + std::to_string(display_id); }
OverlayHooks default_overlay_hooks() { return {}; }
std::optional<OverlayInfo> overlay_info(const shell::App&, std::string_view) { return std::nullopt; }
Result<void> overlay_ready(const shell::App&, std::string_view) { return {}; }
void finish_overlay(const shell::App&, std::string_view, const Selection&) {}
void abort_overlay(const shell::App&, const std::optional<Overlay>&) {}
bool is_stuck(const shell::App&, std::chrono::steady_clock::time_point) { return false; }
void watch_overlay(const shell::App&) {}
Result<void> select_area(const shell::App&, OverlayMode, const OverlayDisplay&, const capture::Rect&) {
  return fail(std::string(kNotBuilt));
}
Result<void> select_window(const shell::App&, std::uint32_t) { return fail(std::string(kNotBuilt)); }
imaging::PixelRect crop_rect(const capture::Rect&, double, std::uint32_t, std::uint32_t) { return {}; }
void warm_overlays(const shell::App&) {}
Result<void> define_overlay_commands(commands::Dispatcher&) { return {}; }

}  // namespace dornak::actions
