// The desktop that the desktop tests run in: a GTK window is mapped and found by X11.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>

namespace {

// Depth-first search of the window tree for a viewable window whose WM_NAME is `title`.
bool find_viewable(xcb_connection_t* c, xcb_window_t window, const std::string& title) {
  // The reply is null when the window has gone since the tree was read; it then counts as not
  // viewable and the search goes on.
  auto* attrs = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr);
  const bool viewable = attrs != nullptr && attrs->map_state == XCB_MAP_STATE_VIEWABLE;
  free(attrs);
  if (viewable) {
    // The length is in units of four bytes, so up to 1024 bytes of the title are read. Any
    // property type is accepted, as titles come as STRING or UTF8_STRING.
    auto* name = xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 256), nullptr);
    bool match = false;
    if (name != nullptr) {
      const int length = xcb_get_property_value_length(name);
      // The property's value has no terminating zero, hence the explicit length.
      match = title == std::string(static_cast<const char*>(xcb_get_property_value(name)), length);
      free(name);
    }
    if (match) return true;
  }
  // The children are searched even if this window does not match, since a window manager may put
  // the window inside a frame of its own.
  auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr);
  if (tree == nullptr) return false;
  const xcb_window_t* children = xcb_query_tree_children(tree);
  bool found = false;
  // `children` points into `tree`, which may therefore be freed only after the loop.
  for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i) found = find_viewable(c, children[i], title);
  free(tree);
  return found;
}

TEST(Desktop, GtkWindowIsMappedAndFoundByX11) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no X display";
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // The process id keeps the windows of parallel runs apart.
  const std::string title = "Dornak Rauchtest " + std::to_string(getpid());
  gtk_window_set_title(GTK_WINDOW(window), title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), 320, 200);
  gtk_widget_show_all(window);

  // A second connection, separate from GTK's, so the search sees what the server knows and not
  // what GTK believes.
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  ASSERT_EQ(xcb_connection_has_error(c), 0);
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;

  bool found = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Mapping takes effect asynchronously, so GTK's events are handled before each search, for up to
  // ten seconds.
  while (!found && std::chrono::steady_clock::now() < deadline) {
    while (gtk_events_pending()) gtk_main_iteration();
    found = find_viewable(c, root, title);
  }
  EXPECT_TRUE(found);
  xcb_disconnect(c);
  gtk_widget_destroy(window);
}

}  // namespace
