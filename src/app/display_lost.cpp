// The X connection's failure handler (Xlib calls it and ends the process when it returns).
#include "app/display_lost.h"

#include <gdk/gdkx.h>

#include <cstdlib>

#include "actions/recording.h"
#include "core/log.h"

namespace dornak::app {
namespace {

const shell::App* g_app = nullptr;

int on_display_lost(Display*) {
  logging::error(logging::kAppTarget, "Verbindung zur Anzeige verloren; Dornak endet");
  if (g_app != nullptr) actions::finish_recording_without_display(*g_app);
  std::_Exit(1);
}

}  // namespace

DisplayLoss::DisplayLoss(const shell::App& app) {
  g_app = &app;
  XSetIOErrorHandler(on_display_lost);
}

DisplayLoss::~DisplayLoss() { g_app = nullptr; }

}  // namespace dornak::app
