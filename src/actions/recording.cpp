// The recording flow.
#include "actions/actions.h"

namespace dornak::actions {
namespace {
constexpr const char* kNotYet = "Die Bildschirmaufnahme ist in dieser Version noch nicht eingebaut";
}

void toggle_recording(const shell::App& app, bool fullscreen, std::uint32_t) {
  if (fullscreen) in_background(app, with_screen_access(app, [app] { return prepare_fullscreen_recording(app); }));
}
Result<void> prepare_fullscreen_recording(const shell::App&) { return fail(kNotYet); }
Result<void> begin_recording(const shell::App&) { return fail(kNotYet); }
Result<void> stop_recording(const shell::App&) { return fail(kNotYet); }
Result<void> cancel_recording(const shell::App&) { return {}; }

}  // namespace dornak::actions
