// The process entry: Dornak starts as a status-bar application on an X11 display.
#include <gtk/gtk.h>

#include <cstdio>

#include "config/identity.h"
#include "core/log.h"
#include "core/paths.h"

int main(int argc, char** argv) {
  using namespace dornak;
  if (auto folder = paths::state_dir(config::kIdentifier)) logging::init(*folder);
  if (!gtk_init_check(&argc, &argv)) {
    logging::error(logging::kAppTarget, "App konnte nicht starten: keine X11-Anzeige gefunden (DISPLAY)");
    return 1;
  }
  gtk_main();
  return 0;
}
