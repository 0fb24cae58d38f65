// The selection overlay, native side.
#include "actions/actions.h"

namespace dornak::actions {

Result<void> start_overlay(const shell::App&, OverlayMode, std::uint32_t) {
  return fail("Die Auswahl ist in dieser Version noch nicht eingebaut");
}

}  // namespace dornak::actions
