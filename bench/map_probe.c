/* The overlay benchmark's clock anchor: prints "trace map-x <ms since the epoch>" for every window
 * mapped on the root window (under a window manager: every frame), as an X client of its own, so
 * that a busy main thread of the program under test does not delay the instant.
 *
 *   map_probe           (runs until killed; built and started by bench/overlay-peer-bench.sh)
 */
#include <X11/Xlib.h>
#include <stdio.h>
#include <time.h>

int main(void) {
  Display* d = XOpenDisplay(NULL);
  if (!d) return 1;
  XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
  setvbuf(stdout, NULL, _IOLBF, 0);
  for (;;) {
    XEvent ev;
    XNextEvent(d, &ev);
    if (ev.type != MapNotify) continue;
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    printf("trace map-x %.3f\n", ts.tv_sec * 1e3 + ts.tv_nsec / 1e6);
  }
}
