// What the program's process gives back a while after one of its windows went or was hidden.
//
// Two keeps outlive the windows that filled them. glibc's heap holds the freed pages that lie
// among pages still in use (a pin's pictures, an editor's frames). And cairo uploads a window's
// pictures to the X server through shared-memory pools of up to eight times a frame, which it
// takes down only when a surface of its own is freed and finds a pool empty: after the last
// window's frames, none comes, and the pages the pool once touched (28 MiB after twenty 1080p
// pins) stay until the next window draws.
#include <malloc.h>

#include "core/trace.h"
#include "shell/gtk_internal.h"

// After the project's headers: X11's macros (Bool, None) would clash with their names.
#include <gdk/gdkx.h>

namespace dornak::shell {

namespace {

// The hold of the core's kept capture buffers: captures that follow each other keep their pools
// (a fresh one's pages fault in again as the next frame goes up), a pause gives them back.
constexpr guint kHoldSeconds = 30;

guint g_pending = 0;

gboolean give_back(gpointer) {
  g_pending = 0;
  GdkDisplay* display = gdk_display_get_default();
  if (display != nullptr && GDK_IS_X11_DISPLAY(display)) {
    // A surface's memory comes back into its pool once the server has taken what was put from it.
    gdk_display_sync(display);
    // Small enough to need no server picture; made and freed, it takes the empty pools with it.
    cairo_surface_t* probe = gdk_window_create_similar_image_surface(nullptr, CAIRO_FORMAT_ARGB32, 16, 16, 1);
    cairo_surface_destroy(probe);
  }
  malloc_trim(0);
  trace::mark("memory-given-back");
  return G_SOURCE_REMOVE;
}

}  // namespace

void give_memory_back_soon() {
  if (g_pending != 0) g_source_remove(g_pending);
  g_pending = g_timeout_add_seconds(kHoldSeconds, give_back, nullptr);
}

}  // namespace dornak::shell
