// Menus on GTK: the menu bar inside a window, the status-bar item (status_notifier.h) and the
// standard items the shell performs itself.
//
// Accelerators are shown and never bound: the menu bar's items show their keys through their
// labels only, and the status-bar menu names them for the panel to show.
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <fmt/format.h>

#include "config/identity.h"
#include "core/log.h"
#include "shell/gtk_internal.h"
#include "shell/status_notifier.h"
#include "shell/x11_focus.h"

namespace dornak::shell {

GtkShell::StatusEntry::~StatusEntry() = default;

// The GLib callbacks, as friends of the shell.
struct MenuCallbacks {
  struct ItemData {
    GtkShell* shell;
    MenuItem item;
    std::string origin;  // the window whose menu bar holds the item; empty for the status-bar menu
  };

  static void activated(GtkMenuItem*, gpointer data) {
    auto* d = static_cast<ItemData*>(data);
    // Copies: the handler may replace the menu that holds this item.
    const MenuItem item = d->item;
    const std::string origin = d->origin;
    d->shell->menu_activated(item, origin);
  }
};

namespace {

// One item of the menu bar. Its accelerator is shown in Dornak's own words beside the label, the
// way GTK shows a bound key, but never bound: the web view takes the keys.
GtkWidget* build_item(GtkShell* shell, const MenuItem& item, const std::string& origin) {
  if (item.kind == MenuItem::Kind::Separator) return gtk_separator_menu_item_new();
  GtkWidget* widget = nullptr;
  if (item.shortcut_label) {
    widget = gtk_menu_item_new();
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 24);
    GtkWidget* label = gtk_label_new(item.label.c_str());
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_widget_set_hexpand(label, TRUE);
    GtkWidget* keys = gtk_label_new(item.shortcut_label->c_str());
    gtk_style_context_add_class(gtk_widget_get_style_context(keys), "dim-label");
    gtk_box_pack_start(GTK_BOX(row), label, TRUE, TRUE, 0);
    gtk_box_pack_end(GTK_BOX(row), keys, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(widget), row);
  } else {
    widget = gtk_menu_item_new_with_label(item.label.c_str());
  }
  gtk_widget_set_sensitive(widget, item.enabled ? TRUE : FALSE);
  auto* data = new MenuCallbacks::ItemData{shell, item, origin};
  g_object_set_data_full(G_OBJECT(widget), "dornak-item", data,
                         [](gpointer p) { delete static_cast<MenuCallbacks::ItemData*>(p); });
  g_signal_connect(widget, "activate", G_CALLBACK(MenuCallbacks::activated), data);
  return widget;
}

GtkWidget* build_menu(GtkShell* shell, const std::vector<MenuItem>& items, const std::string& origin) {
  GtkWidget* menu = gtk_menu_new();
  for (const MenuItem& item : items) gtk_menu_shell_append(GTK_MENU_SHELL(menu), build_item(shell, item, origin));
  gtk_widget_show_all(menu);
  return menu;
}

GdkPixbuf* pixbuf_of(const std::vector<std::uint8_t>& rgba, int width, int height) {
  if (width <= 0 || height <= 0 || rgba.size() != static_cast<std::size_t>(width) * height * 4) return nullptr;
  GBytes* bytes = g_bytes_new(rgba.data(), rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, width, height, width * 4);
  g_bytes_unref(bytes);
  return pixbuf;
}

}  // namespace

void GtkShell::menu_activated(const MenuItem& item, const std::string& origin) {
  if (item.kind == MenuItem::Kind::Standard) {
    perform_standard(item.standard, origin);
    return;
  }
  if (item.kind != MenuItem::Kind::Own || !menu_handler_) return;
  menu_origin_ = origin;
  menu_handler_(item.id);
  menu_origin_.clear();
}

void GtkShell::perform_standard(StandardItem which, const std::string& origin) {
  // The key window: the one whose menu bar was clicked, else the one with the focus.
  Window* window = find(origin);
  if (window == nullptr && focused_window_active_) window = find(focus_label_);
  GtkWindow* key = window != nullptr ? GTK_WINDOW(window->window) : nullptr;
  switch (which) {
    case StandardItem::About: {
      GtkWidget* dialog = gtk_about_dialog_new();
      GtkAboutDialog* about = GTK_ABOUT_DIALOG(dialog);
      gtk_about_dialog_set_program_name(about, std::string(config::kProductName).c_str());
      gtk_about_dialog_set_version(about, std::string(config::kVersion).c_str());
      // GTK words the title (set with the program's name) and the button in the locale's language;
      // Dornak speaks German whatever the locale.
      gtk_window_set_title(GTK_WINDOW(dialog), fmt::format("Über {}", config::kProductName).c_str());
      if (GtkWidget* close = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_DELETE_EVENT)) {
        gtk_button_set_label(GTK_BUTTON(close), "Schließen");
      }
      // The installed icon when the theme has it, else the status-bar item's.
      const std::string icon(config::kIdentifier);
      if (gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), icon.c_str())) {
        gtk_about_dialog_set_logo_icon_name(about, icon.c_str());
      } else if (!status_items_.empty()) {
        const StatusEntry& entry = *status_items_.begin()->second;
        if (GdkPixbuf* logo = pixbuf_of(entry.icon_rgba, entry.icon_width, entry.icon_height)) {
          gtk_about_dialog_set_logo(about, logo);
          g_object_unref(logo);
        }
      }
      if (key != nullptr) gtk_window_set_transient_for(GTK_WINDOW(dialog), key);
      g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
      gtk_window_present(GTK_WINDOW(dialog));
      return;
    }
    case StandardItem::Hide:
      // Every shown window goes, also those that refuse to be minimised; `activate_app` and
      // "show all" bring them back.
      for (const std::string& label : labels()) {
        Window* w = find(label);
        if (w == nullptr || !gtk_widget_get_visible(w->window)) continue;
        (void)hide(label);
        own_hidden_.push_back(label);
      }
      return;
    case StandardItem::HideOthers: {
      std::vector<unsigned long> own;
      for (auto& [label, w] : windows_) {
        if (unsigned long id = x11_window_id(w->window)) own.push_back(id);
      }
      for (unsigned long id : x11_iconify_other_clients(own)) others_hidden_.push_back(id);
      return;
    }
    case StandardItem::ShowAll:
      x11_restore_clients(others_hidden_);
      others_hidden_.clear();
      show_hidden_by_user();
      return;
    case StandardItem::Quit:
      logging::info(kLogTarget, "Beenden aus dem Menü");
      exit(0);
      return;
    case StandardItem::CloseWindow:
      // A window that was found, on the main thread: `close` has nothing left to fail on.
      if (window != nullptr) (void)close(window->label);
      return;
    case StandardItem::Cut:
    case StandardItem::Copy:
    case StandardItem::Paste:
    case StandardItem::SelectAll: {
      if (window == nullptr) return;
      const char* command = which == StandardItem::Cut     ? WEBKIT_EDITING_COMMAND_CUT
                            : which == StandardItem::Copy  ? WEBKIT_EDITING_COMMAND_COPY
                            : which == StandardItem::Paste ? WEBKIT_EDITING_COMMAND_PASTE
                                                           : WEBKIT_EDITING_COMMAND_SELECT_ALL;
      webkit_web_view_execute_editing_command(window->view, command);
      return;
    }
    case StandardItem::FullScreen: {
      if (key == nullptr) return;
      GdkWindow* gdk_window = gtk_widget_get_window(window->window);
      const bool full = gdk_window != nullptr && (gdk_window_get_state(gdk_window) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
      if (full) {
        gtk_window_unfullscreen(key);
      } else {
        gtk_window_fullscreen(key);
      }
      return;
    }
    case StandardItem::Minimize:
      if (key != nullptr) gtk_window_iconify(key);
      return;
  }
}

Result<void> GtkShell::set_menu_bar(std::string_view label, std::vector<Submenu> menus) {
  if (!main_->is_current()) return fail(std::string(kNotMainThreadText));
  if (Window* old = find(menu_bar_label_); old != nullptr && old->menu_bar != nullptr && menu_bar_label_ != label) {
    gtk_widget_destroy(old->menu_bar);
    old->menu_bar = nullptr;
  }
  menu_bar_label_ = std::string(label);
  menu_bar_ = std::move(menus);
  if (Window* window = find(label)) attach_menu_bar(*window);
  return {};
}

void GtkShell::attach_menu_bar(Window& window) {
  if (window.menu_bar != nullptr) {
    gtk_widget_destroy(window.menu_bar);
    window.menu_bar = nullptr;
  }
  if (window.label != menu_bar_label_ || menu_bar_.empty()) return;
  GtkWidget* bar = gtk_menu_bar_new();
  for (const Submenu& submenu : menu_bar_) {
    GtkWidget* top = gtk_menu_item_new_with_label(submenu.label.c_str());
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), build_menu(this, submenu.items, window.label));
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
  }
  gtk_box_pack_start(GTK_BOX(window.box), bar, FALSE, FALSE, 0);
  gtk_widget_show_all(bar);
  window.menu_bar = bar;
}

Result<void> GtkShell::create_status_item(StatusItemOptions options) {
  if (!main_->is_current()) return fail(std::string(kNotMainThreadText));
  if (has_status_item(options.id)) return fail(fmt::format(fmt::runtime(kStatusItemExistsText), options.id));
  if (options.icon_width <= 0 || options.icon_height <= 0 ||
      options.icon_rgba.size() != static_cast<std::size_t>(options.icon_width) * options.icon_height * 4) {
    return fail("Statussymbol: ungültiges Bild");
  }
  auto entry = std::make_unique<StatusEntry>();
  entry->id = options.id;
  entry->icon_rgba = options.icon_rgba;
  entry->icon_width = options.icon_width;
  entry->icon_height = options.icon_height;
  entry->notifier =
      std::make_unique<StatusNotifier>(options, [this](const MenuItem& item) { menu_activated(item, ""); });
  if (auto started = entry->notifier->start(); !started) return started;
  status_items_.emplace(options.id, std::move(entry));
  return {};
}

bool GtkShell::has_status_item(std::string_view id) const { return status_items_.find(id) != status_items_.end(); }

Result<void> GtkShell::set_status_menu(std::string_view id, std::vector<MenuItem> menu) {
  if (!main_->is_current()) return fail(std::string(kNotMainThreadText));
  auto it = status_items_.find(id);
  if (it == status_items_.end()) return fail(fmt::format(fmt::runtime(kNoStatusItemText), id));
  it->second->notifier->set_menu(std::move(menu));
  return {};
}

Result<void> GtkShell::set_status_title(std::string_view id, std::optional<std::string> title) {
  if (!main_->is_current()) return fail(std::string(kNotMainThreadText));
  auto it = status_items_.find(id);
  if (it == status_items_.end()) return fail(fmt::format(fmt::runtime(kNoStatusItemText), id));
  it->second->notifier->set_label(title);
  return {};
}

}  // namespace dornak::shell
