// The content box of a window of a fixed size (the overlay, the thumbnail, the recording's frame
// and bar, the welcome, the settings).
//
// GTK sizes a window that is not resizable by its content's natural size, and a web view's natural
// size is its page's contents size: what the page lays out, at least the view it had. A page laid
// out once in a larger view (or a page larger than its window) keeps the window that large, since
// the window then gives the view that size again; the recording bar came up 200 points high now
// and then. The box below asks for its size request and nothing more, so the window keeps the size
// it was given.
#include <gtk/gtk.h>

#include "shell/gtk_internal.h"

namespace dornak::shell {
namespace {

struct FixedSizeBox {
  GtkBox parent;
};
struct FixedSizeBoxClass {
  GtkBoxClass parent_class;
};

GtkWidgetClass* parent_class = nullptr;

void preferred_width(GtkWidget* widget, int* minimum, int* natural) {
  parent_class->get_preferred_width(widget, minimum, natural);
  *natural = *minimum;
}

void preferred_height(GtkWidget* widget, int* minimum, int* natural) {
  parent_class->get_preferred_height(widget, minimum, natural);
  *natural = *minimum;
}

void preferred_width_for_height(GtkWidget* widget, int height, int* minimum, int* natural) {
  parent_class->get_preferred_width_for_height(widget, height, minimum, natural);
  *natural = *minimum;
}

void preferred_height_for_width(GtkWidget* widget, int width, int* minimum, int* natural) {
  parent_class->get_preferred_height_for_width(widget, width, minimum, natural);
  *natural = *minimum;
}

void class_init(void* klass, void*) {
  parent_class = GTK_WIDGET_CLASS(g_type_class_peek_parent(klass));
  GtkWidgetClass* widget = GTK_WIDGET_CLASS(klass);
  widget->get_preferred_width = preferred_width;
  widget->get_preferred_height = preferred_height;
  widget->get_preferred_width_for_height = preferred_width_for_height;
  widget->get_preferred_height_for_width = preferred_height_for_width;
}

GType fixed_size_box_type() {
  static const GType type = g_type_register_static_simple(GTK_TYPE_BOX, "DornakFixedSizeBox", sizeof(FixedSizeBoxClass),
                                                          class_init, sizeof(FixedSizeBox), nullptr, GTypeFlags{});
  return type;
}

}  // namespace

GtkWidget* new_fixed_size_box(int width, int height) {
  GtkWidget* box = GTK_WIDGET(g_object_new(fixed_size_box_type(), "orientation", GTK_ORIENTATION_VERTICAL, nullptr));
  gtk_widget_set_size_request(box, width, height);
  return box;
}

}  // namespace dornak::shell
