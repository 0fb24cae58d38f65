// The X11 desktop of the paste.
#include "t3code/platform/x11_desktop.h"

namespace dornak::t3code::platform {

struct X11Desktop::State {};

Result<std::unique_ptr<X11Desktop>> X11Desktop::open(const std::string&) {
  return fail("Einfügen in T3 Code ist in dieser Version noch nicht eingebaut");
}
X11Desktop::X11Desktop(std::unique_ptr<State> state) : state_(std::move(state)) {}
X11Desktop::~X11Desktop() = default;
bool X11Desktop::may_post_events() { return false; }
bool X11Desktop::is_trusted() { return false; }
void X11Desktop::request_post_events() {}
bool X11Desktop::is_running(const capture::WindowInfo&) { return false; }
void X11Desktop::activate(const capture::WindowInfo&) {}
bool X11Desktop::is_frontmost(const capture::WindowInfo&) { return false; }
void X11Desktop::paste_keys(bool) {}

}  // namespace dornak::t3code::platform
