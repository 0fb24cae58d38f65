// Files dropped on a web view from another application. The shell takes the paths from the drop
// (the page cannot see them) and hands them to that window's page as the event "drag-drop"
// {paths, position}; the web view itself never sees such a drag, so a drop cannot navigate it.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "core/log.h"
#include "shell/gtk_internal.h"

namespace dornak::shell {

inline constexpr std::string_view kDragDropEvent = "drag-drop";

namespace {

struct DropState {
  GtkShell::Window* window = nullptr;
  bool awaiting = false;  // the data of a drop is on its way
  double x = 0;
  double y = 0;
};

// A drag from another application (drags inside the page stay the web view's own).
bool foreign(GdkDragContext* context) { return gtk_drag_get_source_widget(context) == nullptr; }

GdkAtom uri_list_target(GdkDragContext* context) {
  const GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
  for (GList* it = gdk_drag_context_list_targets(context); it != nullptr; it = it->next) {
    if (GDK_POINTER_TO_ATOM(it->data) == uri_list) return uri_list;
  }
  return GDK_NONE;
}

std::vector<std::string> local_paths(GtkSelectionData* data) {
  std::vector<std::string> out;
  gchar** uris = gtk_selection_data_get_uris(data);
  if (uris == nullptr) return out;
  for (gchar** uri = uris; *uri != nullptr; ++uri) {
    // Only files on this machine have a path; other URIs are left out.
    gchar* path = g_filename_from_uri(*uri, nullptr, nullptr);
    if (path != nullptr) out.emplace_back(path);
    g_free(path);
  }
  g_strfreev(uris);
  return out;
}

gboolean on_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer) {
  if (!foreign(context)) return FALSE;
  gdk_drag_status(context, uri_list_target(context) != GDK_NONE ? GDK_ACTION_COPY : static_cast<GdkDragAction>(0),
                  time);
  return TRUE;
}

void on_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer) {
  if (foreign(context)) g_signal_stop_emission_by_name(widget, "drag-leave");
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  if (!foreign(context)) return FALSE;
  auto* state = static_cast<DropState*>(data);
  const GdkAtom target = uri_list_target(context);
  if (target == GDK_NONE) {
    gtk_drag_finish(context, FALSE, FALSE, time);
    return TRUE;
  }
  state->awaiting = true;
  state->x = x;
  state->y = y;
  gtk_drag_get_data(widget, context, target, time);
  return TRUE;
}

void on_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint, guint time,
             gpointer data) {
  auto* state = static_cast<DropState*>(data);
  if (!foreign(context) || !state->awaiting) return;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  state->awaiting = false;
  std::vector<std::string> paths = local_paths(selection);
  gtk_drag_finish(context, paths.empty() ? FALSE : TRUE, FALSE, time);
  if (paths.empty()) return;
  json::Json payload{{"paths", paths}, {"position", {{"x", state->x}, {"y", state->y}}}};
  state->window->shell->deliver_to(*state->window, kDragDropEvent, payload);
}

}  // namespace

void GtkShell::accept_file_drops(Window& window) {
  auto* state = new DropState{&window};
  g_object_set_data_full(G_OBJECT(window.view), "dornak-drop", state,
                         [](gpointer p) { delete static_cast<DropState*>(p); });
  GtkWidget* view = GTK_WIDGET(window.view);
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), state);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), state);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), state);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), state);
}

}  // namespace dornak::shell
