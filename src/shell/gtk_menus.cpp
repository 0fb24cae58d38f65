// Menus on GTK: the menu bar inside a window, the status-bar item exported as a
// StatusNotifierItem with its menu over D-Bus, and the standard items the shell performs itself.
//
// Accelerators are shown and never bound: the menu bar's items show their keys through their
// labels only; the status-bar menu carries its keys in an accelerator group that belongs to no
// window, so that the exported menu names them while no key press can reach them.
#include <gio/gio.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

#include <filesystem>

#include <fmt/format.h>

#include "config/identity.h"
#include "core/log.h"
#include "shell/gtk_internal.h"
#include "shell/x11_focus.h"

namespace dornak::shell {

inline constexpr std::string_view kIconName = "dornak-status";
inline constexpr std::string_view kNoTrayHostText =
    "Kein Infobereich für das Statussymbol gefunden; Dornak läuft mit seinen Tastenkürzeln weiter";

GtkShell::StatusEntry::~StatusEntry() {
  if (indicator != nullptr) g_object_unref(indicator);
  if (!icon_dir.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(icon_dir, ignored);
  }
}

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

GdkModifierType modifiers_of(const Shortcut& shortcut) {
  int mods = 0;
  if (shortcut.control) mods |= GDK_CONTROL_MASK;
  if (shortcut.alt) mods |= GDK_MOD1_MASK;
  if (shortcut.shift) mods |= GDK_SHIFT_MASK;
  if (shortcut.super) mods |= GDK_SUPER_MASK;
  return static_cast<GdkModifierType>(mods);
}

// The keys that the web view handles itself for the editing items; shown next to them.
std::optional<Shortcut> standard_shortcut(StandardItem which) {
  switch (which) {
    case StandardItem::Cut: return Shortcut{GDK_KEY_x, true};
    case StandardItem::Copy: return Shortcut{GDK_KEY_c, true};
    case StandardItem::Paste: return Shortcut{GDK_KEY_v, true};
    case StandardItem::SelectAll: return Shortcut{GDK_KEY_a, true};
    default: return std::nullopt;
  }
}

// One item of a menu. `group`: the status-bar menu's unattached accelerator group, or nullptr
// for the menu bar, whose keys are shown by the label alone.
GtkWidget* build_item(GtkShell* shell, const MenuItem& item, const std::string& origin, GtkAccelGroup* group) {
  if (item.kind == MenuItem::Kind::Separator) return gtk_separator_menu_item_new();
  GtkWidget* widget = gtk_menu_item_new_with_label(item.label.c_str());
  gtk_widget_set_sensitive(widget, item.enabled ? TRUE : FALSE);
  std::optional<Shortcut> shortcut = item.shortcut;
  if (!shortcut && item.kind == MenuItem::Kind::Standard && group == nullptr)
    shortcut = standard_shortcut(item.standard);
  if (shortcut && shortcut->keysym != 0) {
    if (group != nullptr) {
      gtk_widget_add_accelerator(widget, "activate", group, shortcut->keysym, modifiers_of(*shortcut),
                                 GTK_ACCEL_VISIBLE);
    } else if (GtkWidget* label = gtk_bin_get_child(GTK_BIN(widget)); label != nullptr && GTK_IS_ACCEL_LABEL(label)) {
      gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), shortcut->keysym, modifiers_of(*shortcut));
    }
  }
  auto* data = new MenuCallbacks::ItemData{shell, item, origin};
  g_object_set_data_full(G_OBJECT(widget), "dornak-item", data,
                         [](gpointer p) { delete static_cast<MenuCallbacks::ItemData*>(p); });
  g_signal_connect(widget, "activate", G_CALLBACK(MenuCallbacks::activated), data);
  return widget;
}

GtkWidget* build_menu(GtkShell* shell, const std::vector<MenuItem>& items, const std::string& origin,
                      GtkAccelGroup* group) {
  GtkWidget* menu = gtk_menu_new();
  if (group != nullptr) gtk_menu_set_accel_group(GTK_MENU(menu), group);
  for (const MenuItem& item : items)
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), build_item(shell, item, origin, group));
  gtk_widget_show_all(menu);
  return menu;
}

// The status-bar menu with its own accelerator group, which the menu keeps alive.
GtkWidget* build_status_menu(GtkShell* shell, const std::vector<MenuItem>& items) {
  GtkAccelGroup* group = gtk_accel_group_new();
  GtkWidget* menu = build_menu(shell, items, "", group);
  g_object_set_data_full(G_OBJECT(menu), "dornak-accel-group", group, g_object_unref);
  return menu;
}

GdkPixbuf* pixbuf_of(const std::vector<std::uint8_t>& rgba, int width, int height) {
  if (width <= 0 || height <= 0 || rgba.size() != static_cast<std::size_t>(width) * height * 4) return nullptr;
  GBytes* bytes = g_bytes_new(rgba.data(), rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, width, height, width * 4);
  g_bytes_unref(bytes);
  return pixbuf;
}

// Whether a StatusNotifierWatcher (the tray host's registry) owns its name on the session bus.
bool tray_host_present() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return false;
  GVariant* reply =
      g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "NameHasOwner", g_variant_new("(s)", "org.kde.StatusNotifierWatcher"),
                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  gboolean owned = FALSE;
  if (reply != nullptr) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  g_object_unref(bus);
  return owned == TRUE;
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
      gtk_window_set_title(GTK_WINDOW(dialog), fmt::format("Über {}", config::kProductName).c_str());
      gtk_about_dialog_set_program_name(about, std::string(config::kProductName).c_str());
      gtk_about_dialog_set_version(about, std::string(config::kVersion).c_str());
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
      for (auto& [label, w] : windows_) {
        if (!gtk_widget_get_visible(w->window)) continue;
        gtk_window_iconify(GTK_WINDOW(w->window));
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
      for (const std::string& label : own_hidden_) {
        if (Window* w = find(label)) gtk_window_deiconify(GTK_WINDOW(w->window));
      }
      own_hidden_.clear();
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
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), build_menu(this, submenu.items, window.label, nullptr));
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
  }
  gtk_box_pack_start(GTK_BOX(window.box), bar, FALSE, FALSE, 0);
  gtk_widget_show_all(bar);
  window.menu_bar = bar;
}

void GtkShell::warn_without_tray_host() {
  if (tray_host_warned_) return;
  tray_host_warned_ = true;
  logging::warn(kLogTarget, "{}", kNoTrayHostText);
}

Result<void> GtkShell::create_status_item(StatusItemOptions options) {
  if (!main_->is_current()) return fail(std::string(kNotMainThreadText));
  if (has_status_item(options.id)) return fail(fmt::format(fmt::runtime(kStatusItemExistsText), options.id));
  auto entry = std::make_unique<StatusEntry>();
  entry->id = options.id;
  entry->icon_rgba = options.icon_rgba;
  entry->icon_width = options.icon_width;
  entry->icon_height = options.icon_height;

  // The indicator names its icon; the icon is written from the pixels into a folder of this
  // process that nobody else can write to.
  GdkPixbuf* pixbuf = pixbuf_of(options.icon_rgba, options.icon_width, options.icon_height);
  if (pixbuf == nullptr) return fail("Statussymbol: ungültiges Bild");
  std::string base = g_get_user_runtime_dir();
  if (base.empty() || !std::filesystem::is_directory(base)) base = g_get_tmp_dir();
  std::string templ = base + "/dornak-tray-XXXXXX";
  if (g_mkdtemp_full(templ.data(), 0700) == nullptr) {
    g_object_unref(pixbuf);
    return fail(fmt::format("Statussymbol: kein Ordner für das Symbol: {}", g_strerror(errno)));
  }
  entry->icon_dir = templ;
  const std::string file = fmt::format("{}/{}.png", templ, kIconName);
  GError* error = nullptr;
  const gboolean saved = gdk_pixbuf_save(pixbuf, file.c_str(), "png", &error, nullptr);
  g_object_unref(pixbuf);
  if (!saved) {
    std::string text = error != nullptr ? error->message : "unbekannter Fehler";
    g_clear_error(&error);
    return fail(fmt::format("Statussymbol: Symbol nicht geschrieben: {}", text));
  }

  // Without a status-notifier host the indicator's own fallback reads freed memory in the main
  // loop: the item stays without an indicator, its menu and title changes do nothing.
  if (!tray_host_present()) {
    warn_without_tray_host();
    status_items_.emplace(options.id, std::move(entry));
    return {};
  }
  const std::string indicator_id = fmt::format("{}-{}", config::kIdentifier, options.id);
  entry->indicator = app_indicator_new_with_path(indicator_id.c_str(), std::string(kIconName).c_str(),
                                                 APP_INDICATOR_CATEGORY_APPLICATION_STATUS, templ.c_str());
  if (entry->indicator == nullptr) return fail("Statussymbol konnte nicht erstellt werden");
  app_indicator_set_icon_full(entry->indicator, std::string(kIconName).c_str(), options.tooltip.c_str());
  // Panels show the item's title as its tooltip.
  app_indicator_set_title(entry->indicator, options.tooltip.c_str());
  app_indicator_set_menu(entry->indicator, GTK_MENU(build_status_menu(this, options.menu)));
  app_indicator_set_status(entry->indicator, APP_INDICATOR_STATUS_ACTIVE);
  status_items_.emplace(options.id, std::move(entry));
  return {};
}

bool GtkShell::has_status_item(std::string_view id) const { return status_items_.find(id) != status_items_.end(); }

Result<void> GtkShell::set_status_menu(std::string_view id, std::vector<MenuItem> menu) {
  if (!main_->is_current()) return fail(std::string(kNotMainThreadText));
  auto it = status_items_.find(id);
  if (it == status_items_.end()) return fail(fmt::format(fmt::runtime(kNoStatusItemText), id));
  if (it->second->indicator == nullptr) return {};
  app_indicator_set_menu(it->second->indicator, GTK_MENU(build_status_menu(this, menu)));
  return {};
}

Result<void> GtkShell::set_status_title(std::string_view id, std::optional<std::string> title) {
  if (!main_->is_current()) return fail(std::string(kNotMainThreadText));
  auto it = status_items_.find(id);
  if (it == status_items_.end()) return fail(fmt::format(fmt::runtime(kNoStatusItemText), id));
  if (it->second->indicator == nullptr) return {};
  // The guide reserves the width of a long running time, so the panel does not jitter.
  app_indicator_set_label(it->second->indicator, title ? title->c_str() : "", title ? "● 00:00" : "");
  return {};
}

}  // namespace dornak::shell
