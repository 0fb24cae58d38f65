// The X11 global-shortcut service.
#include "hotkeys/x11_service.h"

namespace dornak::hotkeys {

struct X11Service::State {};

Result<std::unique_ptr<X11Service>> X11Service::open(MainThread&, const std::string&) {
  return fail("Globale Kürzel sind in dieser Version noch nicht eingebaut");
}

X11Service::X11Service(std::unique_ptr<State> state) : state_(std::move(state)) {}
X11Service::~X11Service() = default;

Result<void> X11Service::unregister_all() { return {}; }
Result<void> X11Service::register_shortcut(const std::string&, ShortcutHandler) {
  return fail("Globale Kürzel sind in dieser Version noch nicht eingebaut");
}

}  // namespace dornak::hotkeys
