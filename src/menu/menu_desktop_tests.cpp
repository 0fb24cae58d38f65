// The menu bar in the editor window of the real shell: its submenus and the accelerators shown
// next to the items in Dornak's words, real clicks with xdotool reaching the router and the page,
// the about dialog in German, and hiding and showing the program's and other programs' windows.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/wait.h>

#include <cstdlib>

#include <fmt/format.h>

#include "menu/menu.h"
#include "shell/gtk_shell.h"
#include "windows/windows.h"

namespace dornak::menu {
namespace {

class Desktop : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    shell_ = std::make_unique<shell::GtkShell>();
  }
  void TearDown() override { shell_.reset(); }
  static shell::GtkShell& shell() { return *shell_; }

 private:
  static inline std::unique_ptr<shell::GtkShell> shell_;
};

[[maybe_unused]] ::testing::Environment* const kDesktop = ::testing::AddGlobalTestEnvironment(new Desktop);

void spin(int ms) {
  const gint64 end = g_get_monotonic_time() + ms * 1000;
  Desktop::shell().spin_until([&] { return g_get_monotonic_time() >= end; }, ms + 100);
}

GtkWidget* find_menu_bar(GtkWidget* widget) {
  if (GTK_IS_MENU_BAR(widget)) return widget;
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GtkWidget* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* it = children; it != nullptr && found == nullptr; it = it->next)
    found = find_menu_bar(GTK_WIDGET(it->data));
  g_list_free(children);
  return found;
}

std::vector<GtkWidget*> items_of(GtkWidget* shell_widget) {
  std::vector<GtkWidget*> out;
  GList* children = gtk_container_get_children(GTK_CONTAINER(shell_widget));
  for (GList* it = children; it != nullptr; it = it->next) out.push_back(GTK_WIDGET(it->data));
  g_list_free(children);
  return out;
}

// The texts an item shows: its label, and the accelerator beside it ("" for none).
std::vector<std::string> texts_of(GtkWidget* item) {
  std::vector<std::string> out;
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(item));
  std::vector<GtkWidget*> labels{child};
  if (GTK_IS_BOX(child)) labels = items_of(child);
  for (GtkWidget* label : labels) {
    if (GTK_IS_LABEL(label)) out.emplace_back(gtk_label_get_text(GTK_LABEL(label)));
  }
  if (out.size() == 1) out.emplace_back();
  return out;
}

std::string label_of(GtkWidget* item) { return texts_of(item).at(0); }

// Clicks the middle of a mapped widget with xdotool, the loop running meanwhile.
void click(GtkWidget* widget) {
  GtkAllocation a;
  gtk_widget_get_allocation(widget, &a);
  int x = 0;
  int y = 0;
  gdk_window_get_origin(gtk_widget_get_window(widget), &x, &y);
  if (!gtk_widget_get_has_window(widget)) {
    x += a.x;
    y += a.y;
  }
  const std::string command =
      fmt::format("xdotool mousemove {} {} sleep 0.1 click 1", x + a.width / 2, y + a.height / 2);
  GPid pid = 0;
  gchar* argv[] = {const_cast<gchar*>("/bin/sh"), const_cast<gchar*>("-c"), const_cast<gchar*>(command.c_str()),
                   nullptr};
  ASSERT_TRUE(g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid, nullptr));
  // Heap-held: the watch may outlive a timed-out wait.
  auto* done = new bool(false);
  g_child_watch_add(
      pid, [](GPid, gint, gpointer d) { *static_cast<bool*>(d) = true; }, done);
  if (Desktop::shell().spin_until([&] { return *done; }, 10000)) delete done;
  spin(300);
}

TEST(MenuBarDesktop, TheEditorShowsTheBarAndItsClicksArrive) {
  shell::GtkShell& gtk = Desktop::shell();
  const shell::App app(gtk);
  ASSERT_TRUE(build(app));
  // Every click goes through the router, as `build` set it up; the ids are noted on the way.
  std::vector<std::string> clicked;
  gtk.on_menu_event([&](const std::string& id) {
    clicked.push_back(id);
    handle(app, id);
  });
  shell::WindowOptions options;
  options.title = "Dornak";
  options.size = {900, 600};
  options.position = geometry::Point{50, 50};
  ASSERT_TRUE(gtk.create_window("editor", options));
  ASSERT_TRUE(gtk.spin_until(
      [&] {
        auto ready = gtk.evaluate_and_wait("editor",
                                           "return document.readyState === 'complete' && "
                                           "!!window[Symbol.for('dornak.bridge')];",
                                           2000);
        return ready && *ready == "true";
      },
      20000));
  ASSERT_TRUE(gtk.evaluate_and_wait("editor",
                                    "window.heard = []; window[Symbol.for('dornak.bridge')].listen('menu', "
                                    "(c) => window.heard.push(c)); return true;"));
  ASSERT_TRUE(gtk.focus("editor"));
  spin(500);

  GtkWidget* bar = find_menu_bar(GTK_WIDGET(gtk.native_window("editor")));
  ASSERT_NE(bar, nullptr);
  const auto tops = items_of(bar);
  std::vector<std::string> names;
  for (GtkWidget* top : tops) names.push_back(label_of(top));
  EXPECT_EQ(names, (std::vector<std::string>{"Dornak", "Ablage", "Bearbeiten", "Darstellung", "Fenster"}));

  // The accelerators stand beside the items in the toolbar's words and order, shown and not bound.
  GtkWidget* file_menu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(tops[1]));
  const auto file_items = items_of(file_menu);
  ASSERT_EQ(file_items.size(), 10u);
  GtkWidget* edit_menu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(tops[2]));
  const auto edit_items = items_of(edit_menu);
  const struct {
    GtkWidget* item;
    std::vector<std::string> texts;
  } shown[] = {{file_items[0], {"Bild kopieren", "Strg+Umschalt+C"}},
               {file_items[1], {"Sichern", "Strg+S"}},
               {file_items[6], {"Öffnen …", "Strg+O"}},
               {file_items[9], {"Schließen", ""}},
               {edit_items[4], {"Kopieren", "Strg+C"}}};
  for (const auto& s : shown) {
    EXPECT_EQ(texts_of(s.item), s.texts);
    EXPECT_EQ(gtk_widget_list_accel_closures(s.item), nullptr) << s.texts[0] << " is bound";
  }
  const auto view_items = items_of(gtk_menu_item_get_submenu(GTK_MENU_ITEM(tops[3])));
  EXPECT_EQ(texts_of(view_items[0]), (std::vector<std::string>{"Vergrößern", "Strg++"}));
  const auto window_items = items_of(gtk_menu_item_get_submenu(GTK_MENU_ITEM(tops[4])));
  EXPECT_EQ(texts_of(window_items[0]), (std::vector<std::string>{"Minimieren", ""}));

  // A click on an action item runs the action: "Nach Updates suchen …" opens the settings.
  GtkWidget* app_menu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(tops[0]));
  const auto app_items = items_of(app_menu);
  ASSERT_EQ(label_of(app_items[3]), "Nach Updates suchen …");
  click(tops[0]);
  click(app_items[3]);
  ASSERT_EQ(clicked, std::vector<std::string>{"updates"});
  EXPECT_TRUE(gtk.spin_until([&] { return gtk.has_window("settings"); }, 5000));
  EXPECT_EQ(gtk.window_options("settings")->query, "tab=updates");
  ASSERT_TRUE(gtk.focus("editor"));
  spin(500);
  // An editor command reaches the page of the window whose menu bar it is.
  click(tops[1]);
  click(file_items[1]);
  ASSERT_EQ(clicked.size(), 2u);
  EXPECT_EQ(clicked[1], "menu:save");
  EXPECT_TRUE(gtk.spin_until(
      [&] {
        auto heard = gtk.evaluate_and_wait("editor", "return window.heard;", 2000);
        return heard && *heard == "[\"save\"]";
      },
      5000));
  windows::wait_for_bring_to_front();

  // "Über Dornak": the dialog's title and button speak German, whatever the locale.
  click(tops[0]);
  click(app_items[0]);
  GtkWidget* about = nullptr;
  ASSERT_TRUE(gtk.spin_until(
      [&] {
        GList* windows = gtk_window_list_toplevels();
        for (GList* it = windows; it != nullptr; it = it->next) {
          if (GTK_IS_ABOUT_DIALOG(it->data) && gtk_widget_get_mapped(GTK_WIDGET(it->data)))
            about = GTK_WIDGET(it->data);
        }
        g_list_free(windows);
        return about != nullptr;
      },
      5000));
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(about)), "Über Dornak");
  GtkWidget* close = gtk_dialog_get_widget_for_response(GTK_DIALOG(about), GTK_RESPONSE_DELETE_EVENT);
  ASSERT_NE(close, nullptr);
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(close)), "Schließen");
  g_object_add_weak_pointer(G_OBJECT(about), reinterpret_cast<gpointer*>(&about));
  click(close);
  EXPECT_TRUE(gtk.spin_until([&] { return about == nullptr; }, 5000));
  if (about != nullptr) g_object_remove_weak_pointer(G_OBJECT(about), reinterpret_cast<gpointer*>(&about));
}

// "Dornak ausblenden" puts away every window of the program, also one that refuses to be
// minimised; "Andere Programme minimieren" minimises another program's window and leaves
// Dornak's; "Alle einblenden" brings back Dornak's.
TEST(MenuBarDesktop, HidingPutsTheProgramAwayAndShowAllBringsItBack) {
  shell::GtkShell& gtk = Desktop::shell();
  const shell::App app(gtk);
  ASSERT_TRUE(build(app));
  for (const char* label : {"editor", "settings"}) {
    if (gtk.has_window(label)) {
      ASSERT_TRUE(gtk.show(label));
      continue;
    }
    shell::WindowOptions options;
    options.title = label;
    options.size = {400, 300};
    options.minimizable = std::string_view(label) != "settings";
    ASSERT_TRUE(gtk.create_window(label, options));
  }
  GtkWidget* editor = GTK_WIDGET(gtk.native_window("editor"));
  GtkWidget* settings = GTK_WIDGET(gtk.native_window("settings"));
  GtkWidget* other = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(other), "Anderes Programm");
  // Mapped by the server, which happens once the window manager lists it among its clients.
  bool other_mapped = false;
  g_signal_connect(other, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer flag) -> gboolean {
                     *static_cast<bool*>(flag) = true;
                     return FALSE;
                   }),
                   &other_mapped);
  gtk_widget_show(other);
  const auto iconified = [](GtkWidget* window) {
    GdkWindow* gdk_window = gtk_widget_get_window(window);
    return gdk_window != nullptr && (gdk_window_get_state(gdk_window) & GDK_WINDOW_STATE_ICONIFIED) != 0;
  };
  const auto shown = [](GtkWidget* window) { return gtk_widget_get_mapped(window) != FALSE; };
  ASSERT_TRUE(gtk.spin_until([&] { return shown(editor) && shown(settings) && other_mapped; }, 10000));

  GtkWidget* bar = find_menu_bar(editor);
  ASSERT_NE(bar, nullptr);
  const auto app_items = items_of(gtk_menu_item_get_submenu(GTK_MENU_ITEM(items_of(bar).at(0))));
  ASSERT_EQ(label_of(app_items.at(5)), "Dornak ausblenden");
  ASSERT_EQ(label_of(app_items.at(6)), "Andere Programme minimieren");
  ASSERT_EQ(label_of(app_items.at(7)), "Alle einblenden");

  // Asked again while the window manager passes over a request for a window it has only just
  // shown.
  bool minimised = false;
  for (int i = 0; i < 10 && !minimised; ++i) {
    gtk_menu_item_activate(GTK_MENU_ITEM(app_items[6]));
    minimised = gtk.spin_until([&] { return iconified(other); }, 1000);
  }
  EXPECT_TRUE(minimised);
  EXPECT_TRUE(gtk_widget_get_visible(editor) && !iconified(editor));

  gtk_menu_item_activate(GTK_MENU_ITEM(app_items[5]));
  EXPECT_TRUE(gtk.spin_until([&] { return !shown(editor) && !shown(settings); }, 5000));

  gtk_menu_item_activate(GTK_MENU_ITEM(app_items[7]));
  EXPECT_TRUE(gtk.spin_until([&] { return shown(editor) && shown(settings); }, 5000));
  gtk_widget_destroy(other);
}

}  // namespace
}  // namespace dornak::menu
