// The process entry: Dornak starts as a status-bar application on an X11 display.
#include "app/run.h"

int main(int argc, char** argv) { return dornak::app::run(argc, argv); }
