// The GTK 3 + WebKitGTK shell: windows, web views, events, lock-down (the schemes that serve the
// pages are in gtk_schemes.cpp).
//
// Lock-down: a web view navigates only within the asset scheme; new windows and downloads are
// refused.
#include "shell/gtk_shell.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <sys/mman.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

#include <fmt/format.h>

#include "assets/serve.h"
#include "config/config.h"
#include "core/log.h"
#include "core/percent.h"
#include "core/trace.h"
#include "shell/builtins.h"
#include "shell/gtk_dialogs.h"
#include "shell/gtk_engine.h"
#include "shell/gtk_internal.h"
#include "shell/transport.h"
#include "shell/x11_focus.h"

namespace dornak::shell {

namespace {

// A window's teardown with its X errors trapped. When another program has destroyed the X window
// already (xdotool windowclose, a window manager's kill), freeing what went with it (its pictures,
// its drawables) draws errors from the server that concern this window only and must not end
// the program as GDK's handler of untrapped errors would.
void destroy_window(GtkWidget* widget) {
  GdkDisplay* display = gtk_widget_get_display(widget);
  gdk_x11_display_error_trap_push(display);
  gtk_widget_destroy(widget);
  gdk_x11_display_error_trap_pop_ignored(display);
}

// The notice that an X window was destroyed comes before GDK and GTK take down what belonged to
// it: their requests until the loop is idle again are trapped the same way.
GdkFilterReturn trap_teardown_errors(GdkXEvent* xevent, GdkEvent*, gpointer) {
  if (static_cast<XEvent*>(xevent)->type != DestroyNotify) return GDK_FILTER_CONTINUE;
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return GDK_FILTER_CONTINUE;
  gdk_x11_display_error_trap_push(display);
  g_idle_add_full(
      G_PRIORITY_HIGH,
      +[](gpointer trapped) -> gboolean {
        gdk_x11_display_error_trap_pop_ignored(static_cast<GdkDisplay*>(trapped));
        return G_SOURCE_REMOVE;
      },
      g_object_ref(display), g_object_unref);
  return GDK_FILTER_CONTINUE;
}
// How long a shown window waits for its view's first frame before it draws what it has.
constexpr guint kPaintHoldLimitMs = 1000;
// The shell's window of a web view's own GDK window, while that window's drawing is held back.
constexpr const char* kHeldWindowKey = "dornak-held";

// Every window carries the application's icon (its _NET_WM_ICON), taken from the embedded page's icon.
void set_default_icon(const assets::Table& table, std::string_view policy) {
  auto icon = assets::serve(table, "/icon.png", policy);
  if (!icon) return;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  if (gdk_pixbuf_loader_write(loader, icon->body.data(), icon->body.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_default_icon(pixbuf);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
}

GdkWindowTypeHint type_hint(WindowKind kind) {
  switch (kind) {
    case WindowKind::Normal: return GDK_WINDOW_TYPE_HINT_NORMAL;
    case WindowKind::Utility: return GDK_WINDOW_TYPE_HINT_UTILITY;
    case WindowKind::Notification: return GDK_WINDOW_TYPE_HINT_NOTIFICATION;
  }
  return GDK_WINDOW_TYPE_HINT_NORMAL;
}

std::vector<std::string> own_command_line() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  std::vector<std::string> args;
  std::string current;
  for (char c : text.str()) {
    if (c == '\0') {
      args.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  return args;
}

}  // namespace

// The GLib callbacks, as friends of the shell.
struct ShellCallbacks {
  static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                gpointer data) {
    auto* window = static_cast<GtkShell::Window*>(data);
    switch (type) {
      case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (is_own_page(uri)) {
          webkit_policy_decision_use(decision);
        } else {
          logging::warn(kLogTarget, "Navigation von {} nach {} abgelehnt", window->label, uri ? uri : "");
          webkit_policy_decision_ignore(decision);
        }
        return TRUE;
      }
      case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        logging::warn(kLogTarget, "Neues Fenster aus {} abgelehnt", window->label);
        webkit_policy_decision_ignore(decision);
        return TRUE;
      case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
        // What the view cannot show would become a download.
        if (!webkit_response_policy_decision_is_mime_type_supported(WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
          webkit_policy_decision_ignore(decision);
        } else {
          webkit_policy_decision_use(decision);
        }
        return TRUE;
      }
      default: webkit_policy_decision_ignore(decision); return TRUE;
    }
  }

  static GtkWidget* create_view(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  static void download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
    logging::warn(kLogTarget, "Herunterladen abgelehnt");
    webkit_download_cancel(download);
  }

  static gboolean delete_event(GtkWidget*, GdkEvent*, gpointer data) {
    auto* window = static_cast<GtkShell::Window*>(data);
    // The shell decides: ask the handler, then destroy unless it prevented the close. This is
    // the main thread and the window exists, the only two ways `close` fails.
    (void)window->shell->close(window->label);
    return TRUE;
  }

  static gboolean focus_in(GtkWidget*, GdkEvent*, gpointer data) {
    auto* window = static_cast<GtkShell::Window*>(data);
    window->shell->note_focus(*window, true);
    WindowEvent event{window->label, WindowEventKind::Focused};
    window->shell->send(event);
    return FALSE;
  }

  static gboolean focus_out(GtkWidget*, GdkEvent*, gpointer data) {
    auto* window = static_cast<GtkShell::Window*>(data);
    window->shell->note_focus(*window, false);
    WindowEvent event{window->label, WindowEventKind::Unfocused};
    window->shell->send(event);
    return FALSE;
  }

  static gboolean configure(GtkWidget*, GdkEventConfigure* configure_event, gpointer data) {
    auto* window = static_cast<GtkShell::Window*>(data);
    auto* last = static_cast<GdkRectangle*>(g_object_get_data(G_OBJECT(window->window), "dornak-geometry"));
    if (last == nullptr) {
      last = g_new0(GdkRectangle, 1);
      last->width = -1;
      g_object_set_data_full(G_OBJECT(window->window), "dornak-geometry", last, g_free);
    }
    const bool moved = last->x != configure_event->x || last->y != configure_event->y;
    const bool resized = last->width != configure_event->width || last->height != configure_event->height;
    *last = GdkRectangle{configure_event->x, configure_event->y, configure_event->width, configure_event->height};
    if (moved) {
      WindowEvent event{window->label, WindowEventKind::Moved};
      window->shell->send(event);
    }
    if (resized) {
      window->shell->resized(*window);
      WindowEvent event{window->label, WindowEventKind::Resized};
      window->shell->send(event);
    }
    return FALSE;
  }

  // The window draws again: what its view has now, in one frame.
  static void release_paint(GtkShell::Window& window) {
    if (window.paint_limit != 0) g_source_remove(window.paint_limit);
    if (window.paint_release != 0) g_source_remove(window.paint_release);
    window.paint_limit = 0;
    window.paint_release = 0;
    if (!window.paint_held) return;
    window.paint_held = false;
    if (GdkWindow* view_window = gtk_widget_get_window(GTK_WIDGET(window.view))) {
      gdk_window_set_invalidate_handler(view_window, nullptr);
      g_object_set_data(G_OBJECT(view_window), kHeldWindowKey, nullptr);
    }
    if (GdkWindow* gdk_window = gtk_widget_get_window(window.window)) gdk_window_thaw_updates(gdk_window);
  }

  // Something asked the held view to be drawn again: the first frame of the web process since the
  // window was shown, unless the focus changes meanwhile.
  static void view_invalidated(GdkWindow* view_window, cairo_region_t*) {
    auto* window = static_cast<GtkShell::Window*>(g_object_get_data(G_OBJECT(view_window), kHeldWindowKey));
    if (window == nullptr || window->redraw_for_nothing != 0 || window->paint_release != 0) return;
    window->paint_release = g_idle_add_full(
        G_PRIORITY_HIGH,
        +[](gpointer data) -> gboolean {
          auto* held = static_cast<GtkShell::Window*>(data);
          held->paint_release = 0;
          release_paint(*held);
          return G_SOURCE_REMOVE;
        },
        window, nullptr);
  }

  // GTK draws the held view again for something that tells nothing about its page, the focus that
  // the window takes on being shown: what is invalidated until the main loop next idles is not the
  // web process's frame.
  static void redrawn_for_nothing(GtkShell::Window& window) {
    if (window.redraw_for_nothing != 0) return;
    window.redraw_for_nothing = g_idle_add_full(
        G_PRIORITY_HIGH,
        +[](gpointer held) -> gboolean {
          static_cast<GtkShell::Window*>(held)->redraw_for_nothing = 0;
          return G_SOURCE_REMOVE;
        },
        &window, nullptr);
  }
  // A window shown while its page still loads in the shared web process took no input until its
  // scripts ran (a press on a fresh pin, or on the first editor as soon as it showed, was lost):
  // it appears once the first load has finished, or after kPaintHoldLimitMs.
  static void appear_when_loaded(GtkShell::Window& window) {
    window.appear_pending = true;
    window.load_watch = g_signal_connect(window.view, "load-changed",
                                         G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                                           if (event == WEBKIT_LOAD_FINISHED)
                                             appear(*static_cast<GtkShell::Window*>(data));
                                         }),
                                         &window);
    window.appear_limit = g_timeout_add(
        kPaintHoldLimitMs,
        +[](gpointer data) -> gboolean {
          auto* waiting = static_cast<GtkShell::Window*>(data);
          waiting->appear_limit = 0;
          appear(*waiting);
          return G_SOURCE_REMOVE;
        },
        &window);
  }
  // Ends the wait; the window appears, with the focus when it was asked for meanwhile, unless
  // `show` is false (it was shown or hidden meanwhile).
  static void appear(GtkShell::Window& window, bool show = true) {
    if (window.appear_limit != 0) g_source_remove(window.appear_limit);
    window.appear_limit = 0;
    if (window.load_watch != 0) g_signal_handler_disconnect(window.view, window.load_watch);
    window.load_watch = 0;
    const bool focus = std::exchange(window.focus_on_appear, false);
    if (!std::exchange(window.appear_pending, false) || !show) return;
    reveal(window);
    if (focus) take_focus(window);
  }

  // Maps the window. A web view that was hidden shows what it had then until the web process,
  // which learns only now that it is visible again, has drawn the page anew; and the focus that
  // the window takes on being shown draws it once more. Each is a full frame (hundreds of
  // milliseconds on a large screen under Xvfb): with `paint_after_page`, they are held back until
  // the web process's frame arrives, and become one.
  static void reveal(GtkShell::Window& window) {
    if (window.options.paint_after_page && !window.paint_held && !gtk_widget_get_visible(window.window)) {
      gtk_widget_realize(window.window);
      GdkWindow* view_window = gtk_widget_get_window(GTK_WIDGET(window.view));
      if (view_window != nullptr) {
        GdkWindow* gdk_window = gtk_widget_get_window(window.window);
        gdk_window_freeze_updates(gdk_window);
        window.paint_held = true;
        g_object_set_data(G_OBJECT(view_window), kHeldWindowKey, &window);
        gdk_window_set_invalidate_handler(view_window, view_invalidated);
        window.paint_limit = g_timeout_add(
            kPaintHoldLimitMs,
            +[](gpointer data) -> gboolean {
              auto* held = static_cast<GtkShell::Window*>(data);
              held->paint_limit = 0;
              release_paint(*held);
              return G_SOURCE_REMOVE;
            },
            &window);
      }
    }
    gtk_widget_show(window.window);
  }

  // Brings the window to the front with the keyboard. Stamped with the server's time, so that the
  // window manager does not take the request for an old one and refuse the focus; a window mapped
  // now counts as the user's too.
  static void take_focus(GtkShell::Window& window) {
    const std::uint32_t time = x11_server_time(window.window);
    x11_set_user_time(window.window, time);
    gtk_window_present_with_time(GTK_WINDOW(window.window), time);
    gtk_widget_grab_focus(GTK_WIDGET(window.view));
  }

  static gboolean view_focus_change(GtkWidget*, GdkEvent*, gpointer data) {
    redrawn_for_nothing(*static_cast<GtkShell::Window*>(data));
    return FALSE;
  }

  static void destroyed(GtkWidget* widget, gpointer data) { static_cast<GtkShell*>(data)->forget(widget); }
};

GtkShell::GtkShell(GtkShellOptions options) : options_(std::move(options)), main_(std::make_unique<GlibMainThread>()) {
  // The program's path as it is now: after an update has swapped the installed folder,
  // /proc/self/exe names the old, deleted file, while this path holds the new program.
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n > 0) program_path_.assign(exe, static_cast<std::size_t>(n));
  if (options_.assets == nullptr) options_.assets = &assets::embedded();
  if (options_.policy.empty()) options_.policy = std::string(config::kContentSecurityPolicy);
  if (options_.argv.empty()) options_.argv = own_command_line();
  set_default_icon(*options_.assets, options_.policy);

  context_ = new_web_context();
  register_schemes();
  g_signal_connect(context_, "download-started", G_CALLBACK(ShellCallbacks::download_started), this);
  std::string extension_dir = options_.page_extension_dir;
  if (extension_dir.empty() && !program_path_.empty()) {
    extension_dir = (std::filesystem::path(program_path_).parent_path() / "page-extension").string();
  }
  std::error_code missing;
  if (!extension_dir.empty() && std::filesystem::is_directory(extension_dir, missing)) {
    webkit_web_context_set_web_extensions_directory(context_, extension_dir.c_str());
  }
  dialogs_ = gtk_dialogs([this](std::string_view label) { return native_window(label); });
  define_builtins(*this);
  gdk_window_add_filter(nullptr, trap_teardown_errors, nullptr);
}

GtkShell::~GtkShell() {
  gdk_window_remove_filter(nullptr, trap_teardown_errors, nullptr);
  window_handler_ = nullptr;  // no events from the shutdown itself
  menu_handler_ = nullptr;
  status_items_.clear();
  while (!windows_.empty()) {
    GtkWidget* widget = windows_.begin()->second->window;
    destroy_window(widget);  // `forget` erases the entry
  }
  if (context_ != nullptr) g_object_unref(context_);
  main_->shut_down();
}

GtkShell::Window* GtkShell::find(std::string_view label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

GtkShell::Window* GtkShell::find(WebKitWebView* view) const {
  for (const auto& [label, window] : windows_) {
    if (window->view == view) return window.get();
  }
  return nullptr;
}

void GtkShell::send(WindowEvent& event) {
  if (window_handler_) window_handler_(event);
}

Result<void> GtkShell::create_window(const std::string& label, const WindowOptions& options) {
  if (!main_->is_current()) return fail(std::string(kNotMainThreadText));
  if (windows_.count(label) != 0) return fail(fmt::format(fmt::runtime(kWindowExistsText), label));

  auto window = std::make_unique<Window>();
  window->shell = this;
  window->label = label;
  window->options = options;

  // The page learns its label from this script, which runs before any of its own.
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  std::string label_script = fmt::format(
      "Object.defineProperty(window, Symbol.for('dornak.label'), {{ value: {}, enumerable: false, "
      "configurable: false, writable: false }});",
      json::write_compact(json::Json(label)));
  // Tracing for the benchmarks: the page writes its stage instants to the console, which goes to
  // standard output.
  if (trace::enabled()) label_script += "window[Symbol.for('dornak.trace')] = true;";
  WebKitUserScript* script = webkit_user_script_new(label_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  // In the web process of the views there are.
  window->view = new_web_view(context_, windows_.empty() ? nullptr : windows_.begin()->second->view, content);
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(window->view);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, options_.developer_extras ? TRUE : FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  if (trace::enabled()) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);

  window->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* gtk_window = GTK_WINDOW(window->window);
  gtk_window_set_title(gtk_window, options.title.c_str());
  gtk_window_set_default_size(gtk_window, static_cast<int>(options.size.width), static_cast<int>(options.size.height));
  if (options.min_size) {
    GdkGeometry geometry{};
    geometry.min_width = static_cast<int>(options.min_size->width);
    geometry.min_height = static_cast<int>(options.min_size->height);
    gtk_window_set_geometry_hints(gtk_window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  if (options.position) {
    gtk_window_move(gtk_window, static_cast<int>(options.position->x), static_cast<int>(options.position->y));
  } else if (options.centered) {
    gtk_window_set_position(gtk_window, GTK_WIN_POS_CENTER);
  }
  gtk_window_set_decorated(gtk_window, options.decorations ? TRUE : FALSE);
  gtk_window_set_resizable(gtk_window, options.resizable ? TRUE : FALSE);
  gtk_window_set_keep_above(gtk_window, options.always_on_top ? TRUE : FALSE);
  if (options.all_workspaces) gtk_window_stick(gtk_window);
  gtk_window_set_type_hint(gtk_window, type_hint(options.kind));
  gtk_window_set_skip_taskbar_hint(gtk_window, options.skip_taskbar ? TRUE : FALSE);
  gtk_window_set_skip_pager_hint(gtk_window, options.skip_taskbar ? TRUE : FALSE);
  gtk_window_set_accept_focus(gtk_window, options.focusable ? TRUE : FALSE);
  gtk_window_set_focus_on_map(gtk_window, options.focusable && options.focus_on_show ? TRUE : FALSE);
  if (options.dark) {
    // GTK 3 keeps this preference per application, not per window.
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  }
  if (options.transparent) make_transparent(*window);

  if (!options.minimizable || !options.maximizable) {
    // The window manager's functions are a property of the realised window.
    gtk_widget_realize(window->window);
    int functions = GDK_FUNC_ALL;  // with GDK_FUNC_ALL, the other bits are the ones taken away
    if (!options.minimizable) functions |= GDK_FUNC_MINIMIZE;
    if (!options.maximizable) functions |= GDK_FUNC_MAXIMIZE;
    gdk_window_set_functions(gtk_widget_get_window(window->window), static_cast<GdkWMFunction>(functions));
  }
  if (!options.minimizable) {
    // Some window managers (openbox among them) still iconify on a client's request in spite of
    // the Motif functions: such a window comes straight back.
    g_signal_connect(window->window, "window-state-event",
                     G_CALLBACK(+[](GtkWidget* widget, GdkEventWindowState* event, gpointer) -> gboolean {
                       if ((event->changed_mask & GDK_WINDOW_STATE_ICONIFIED) != 0 &&
                           (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0) {
                         gtk_window_deiconify(GTK_WINDOW(widget));
                       }
                       return FALSE;
                     }),
                     nullptr);
  }

  if (!options.resizable) {
    // A web view asks for no size of its own, and GTK then makes a fixed-size window at least
    // 200 points high: the smallest request lets the window keep the size it was given.
    gtk_widget_set_size_request(GTK_WIDGET(window->view), 1, 1);
  }
  reshape(*window);
  if (options.click_through) {
    // An empty input shape: the X server hands every click to the window below.
    gtk_widget_realize(window->window);
    cairo_region_t* nothing = cairo_region_create();
    gdk_window_input_shape_combine_region(gtk_widget_get_window(window->window), nothing, 0, 0);
    cairo_region_destroy(nothing);
  }

  // A fixed window takes its size from its content's request (`set_size` gives it anew).
  window->box = options.resizable ? gtk_box_new(GTK_ORIENTATION_VERTICAL, 0)
                                  : new_fixed_size_box(static_cast<int>(std::lround(options.size.width)),
                                                       static_cast<int>(std::lround(options.size.height)));
  gtk_box_pack_end(GTK_BOX(window->box), GTK_WIDGET(window->view), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window->window), window->box);

  Window* raw = window.get();
  g_signal_connect(window->view, "decide-policy", G_CALLBACK(ShellCallbacks::decide_policy), raw);
  g_signal_connect(window->view, "create", G_CALLBACK(ShellCallbacks::create_view), raw);
  serve_pixels_to(*raw);
  accept_file_drops(*raw);
  attach_menu_bar(*raw);
  g_signal_connect(window->window, "delete-event", G_CALLBACK(ShellCallbacks::delete_event), raw);
  g_signal_connect(window->window, "focus-in-event", G_CALLBACK(ShellCallbacks::focus_in), raw);
  g_signal_connect(window->window, "focus-out-event", G_CALLBACK(ShellCallbacks::focus_out), raw);
  g_signal_connect(window->window, "configure-event", G_CALLBACK(ShellCallbacks::configure), raw);
  g_signal_connect(window->window, "destroy", G_CALLBACK(ShellCallbacks::destroyed), this);
  if (options.paint_after_page) {
    g_signal_connect(window->view, "focus-in-event", G_CALLBACK(ShellCallbacks::view_focus_change), raw);
    g_signal_connect(window->view, "focus-out-event", G_CALLBACK(ShellCallbacks::view_focus_change), raw);
  }
  windows_.emplace(label, std::move(window));

  std::string uri = std::string(config::kPageOrigin) + "/index.html";
  if (!options.query.empty()) uri += "?" + options.query;
  // The first load's end: a window shown before it waits for it (`show`).
  g_signal_connect(raw->view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     if (event == WEBKIT_LOAD_FINISHED) static_cast<Window*>(data)->page_loaded = true;
                   }),
                   raw);
  webkit_web_view_load_uri(raw->view, uri.c_str());
  gtk_widget_show_all(raw->box);
  if (!options.hidden) ShellCallbacks::appear_when_loaded(*raw);
  return {};
}

void GtkShell::forget(GtkWidget* widget) {
  for (auto it = windows_.begin(); it != windows_.end(); ++it) {
    if (it->second->window != widget) continue;
    ShellCallbacks::release_paint(*it->second);  // its view is still there
    const std::string label = it->first;
    if (label == focus_label_) focused_window_active_ = false;
    windows_.erase(it);
    give_memory_back_soon();
    WindowEvent event{label, WindowEventKind::Destroyed};
    send(event);
    return;
  }
}

bool GtkShell::has_window(std::string_view label) const { return find(label) != nullptr; }

std::vector<std::string> GtkShell::labels() const {
  std::vector<std::string> out;
  for (const auto& [label, window] : windows_) out.push_back(label);
  return out;
}

std::optional<WindowOptions> GtkShell::window_options(std::string_view label) const {
  Window* window = find(label);
  if (window == nullptr) return std::nullopt;
  return window->options;
}

Result<bool> GtkShell::is_visible(std::string_view label) const {
  Window* window = find(label);
  if (window == nullptr) return fail(no_window(label));
  return window->appear_pending || gtk_widget_get_visible(window->window) == TRUE;
}

Result<void> GtkShell::show(std::string_view label) {
  if (!main_->is_current()) return fail(std::string(kNotMainThreadText));
  Window* window = find(label);
  if (window == nullptr) return fail(no_window(label));
  if (!window->page_loaded) {
    if (!window->appear_pending) ShellCallbacks::appear_when_loaded(*window);
    return {};
  }
  ShellCallbacks::appear(*window, false);
  ShellCallbacks::reveal(*window);
  return {};
}

Result<void> GtkShell::hide(std::string_view label) {
  if (!main_->is_current()) return fail(std::string(kNotMainThreadText));
  Window* window = find(label);
  if (window == nullptr) return fail(no_window(label));
  ShellCallbacks::appear(*window, false);
  // Hidden by the program itself, it stays hidden when the user's hidden windows come back.
  std::erase(own_hidden_, label);
  ShellCallbacks::release_paint(*window);
  gtk_widget_hide(window->window);
  give_memory_back_soon();
  return {};
}

Result<void> GtkShell::focus(std::string_view label) {
  if (!main_->is_current()) return fail(std::string(kNotMainThreadText));
  Window* window = find(label);
  if (window == nullptr) return fail(no_window(label));
  // Presenting maps the window: one that waits for its page takes the focus when it appears.
  if (window->appear_pending) {
    window->focus_on_appear = true;
  } else {
    ShellCallbacks::take_focus(*window);
  }
  focus_label_ = window->label;
  return {};
}

Result<void> GtkShell::unminimize(std::string_view label) {
  if (!main_->is_current()) return fail(std::string(kNotMainThreadText));
  Window* window = find(label);
  if (window == nullptr) return fail(no_window(label));
  gtk_window_deiconify(GTK_WINDOW(window->window));
  return {};
}

Result<void> GtkShell::set_always_on_top(std::string_view label, bool on_top) {
  if (!main_->is_current()) return fail(std::string(kNotMainThreadText));
  Window* window = find(label);
  if (window == nullptr) return fail(no_window(label));
  gtk_window_set_keep_above(GTK_WINDOW(window->window), on_top ? TRUE : FALSE);
  window->options.always_on_top = on_top;
  return {};
}

Result<void> GtkShell::raise_above_all(std::string_view label) {
  if (!main_->is_current()) return fail(std::string(kNotMainThreadText));
  Window* window = find(label);
  if (window == nullptr) return fail(no_window(label));
  GtkWindow* gtk_window = GTK_WINDOW(window->window);
  // Kept above lifts it into the layer of panels and docks; the raise puts it on top there.
  gtk_window_set_keep_above(gtk_window, TRUE);
  gtk_window_stick(gtk_window);
  window->options.always_on_top = true;
  if (GdkWindow* gdk_window = gtk_widget_get_window(window->window)) gdk_window_raise(gdk_window);
  return {};
}

Result<void> GtkShell::set_size(std::string_view label, geometry::Size size) {
  if (!main_->is_current()) return fail(std::string(kNotMainThreadText));
  Window* window = find(label);
  if (window == nullptr) return fail(no_window(label));
  const int width = std::max(1, static_cast<int>(std::lround(size.width)));
  const int height = std::max(1, static_cast<int>(std::lround(size.height)));
  GtkWindow* gtk_window = GTK_WINDOW(window->window);
  // A fixed window takes its size from its content's request.
  if (!gtk_window_get_resizable(gtk_window)) gtk_widget_set_size_request(window->box, width, height);
  gtk_window_resize(gtk_window, width, height);
  window->options.size = size;
  return {};
}

Result<void> GtkShell::set_position(std::string_view label, geometry::Point position) {
  if (!main_->is_current()) return fail(std::string(kNotMainThreadText));
  Window* window = find(label);
  if (window == nullptr) return fail(no_window(label));
  gtk_window_move(GTK_WINDOW(window->window), static_cast<int>(std::lround(position.x)),
                  static_cast<int>(std::lround(position.y)));
  window->options.position = position;
  return {};
}

void GtkShell::show_hidden_by_user() {
  for (const std::string& label : std::exchange(own_hidden_, {})) (void)show(label);
}

Result<void> GtkShell::set_cutout(std::string_view label, std::optional<geometry::Rect> cutout) {
  if (!main_->is_current()) return fail(std::string(kNotMainThreadText));
  Window* window = find(label);
  if (window == nullptr) return fail(no_window(label));
  window->options.cutout = cutout;
  reshape(*window);
  // The shape reaches the server before the caller's next grab on a connection of its own.
  gdk_display_sync(gtk_widget_get_display(window->window));
  return {};
}

Result<void> GtkShell::activate_app(bool insist) {
  if (!main_->is_current()) return fail(std::string(kNotMainThreadText));
  // The application comes to the front with every window that the user hid with it.
  show_hidden_by_user();
  Window* window = find(focus_label_);
  if (window == nullptr || !gtk_widget_get_visible(window->window)) return {};
  const std::uint32_t time = x11_server_time(window->window);
  if (insist) {
    x11_request_activation(window->window, time);
  } else {
    gtk_window_present_with_time(GTK_WINDOW(window->window), time);
  }
  return {};
}

void GtkShell::note_focus(const Window& window, bool in) {
  if (in) focus_label_ = window.label;
  if (in || window.label == focus_label_) focused_window_active_ = in;
}

Result<void> GtkShell::close(std::string_view label) {
  if (!main_->is_current()) return fail(std::string(kNotMainThreadText));
  if (find(label) == nullptr) return fail(no_window(label));
  WindowEvent request{std::string(label), WindowEventKind::CloseRequested};
  send(request);
  if (request.prevent_close) return {};
  return destroy(label);
}

Result<void> GtkShell::destroy(std::string_view label) {
  if (!main_->is_current()) return fail(std::string(kNotMainThreadText));
  Window* window = find(label);
  if (window == nullptr) return fail(no_window(label));
  destroy_window(window->window);
  return {};
}

GtkWindow* GtkShell::native_window(std::string_view label) const {
  Window* window = find(label);
  return window == nullptr ? nullptr : GTK_WINDOW(window->window);
}

GtkBox* GtkShell::content_box(std::string_view label) const {
  Window* window = find(label);
  return window == nullptr ? nullptr : GTK_BOX(window->box);
}

WebKitWebView* GtkShell::web_view(std::string_view label) const {
  Window* window = find(label);
  return window == nullptr ? nullptr : window->view;
}

void GtkShell::deliver_event(Window& window, const std::string& event, const std::string& payload_json,
                             const std::string& target) {
  // The event's name and payload are arguments of the function, never part of its text.
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  g_variant_dict_insert(&args, "event", "s", event.c_str());
  g_variant_dict_insert(&args, "payload", "s", payload_json.c_str());
  g_variant_dict_insert(&args, "target", "s", target.c_str());
  static constexpr const char* kDeliver =
      "const receive = window[Symbol.for('dornak.event')];"
      "if (typeof receive === 'function') receive(event, JSON.parse(payload), target === '' ? null : target);";
  webkit_web_view_call_async_javascript_function(window.view, kDeliver, -1, g_variant_dict_end(&args), nullptr, nullptr,
                                                 nullptr, nullptr, nullptr);
  page_changes_soon(window);
}

void GtkShell::deliver_to(Window& window, std::string_view event, const json::Json& payload) {
  deliver_event(window, std::string(event), json::write_compact(payload), window.label);
}

void GtkShell::emit(std::string_view event, const json::Json& payload) {
  if (!main_->is_current()) {
    main_->post([this, name = std::string(event), payload]() { emit(name, payload); });
    return;
  }
  const std::string text = json::write_compact(payload);
  for (auto& [label, window] : windows_) deliver_event(*window, std::string(event), text, "");
}

Result<void> GtkShell::emit_to(std::string_view label, std::string_view event, const json::Json& payload) {
  if (!main_->is_current()) {
    const bool posted = main_->post([this, target = std::string(label), name = std::string(event), payload]() {
      auto sent = emit_to(target, name, payload);
      if (!sent) logging::warn(kLogTarget, "Ereignis {} nicht zugestellt: {}", name, sent.error());
    });
    if (!posted) return fail(std::string(kLoopEndedText));
    return {};
  }
  // The pages subscribe without naming a target, so every page hears an event for any window;
  // the target goes along for subscriptions that name one.
  const std::string text = json::write_compact(payload);
  for (auto& [other, window] : windows_) deliver_event(*window, std::string(event), text, std::string(label));
  return {};
}

GtkShell::Window::~Window() {
  forget_repaints(*this);
  for (guint source : {paint_limit, paint_release, redraw_for_nothing, repaint_timer, repaint_restore, appear_limit})
    if (source != 0) g_source_remove(source);
  // The view outlives this entry by a little while its window is destroyed.
  if (load_watch != 0) g_signal_handler_disconnect(view, load_watch);
}

void GtkShell::exit(int code) {
  exit_code_ = code;
  if (running_) gtk_main_quit();
}

int GtkShell::run() {
  running_ = true;
  gtk_main();
  running_ = false;
  // From here on, posting fails and callers waiting for the main thread get an error.
  main_->shut_down();
  return exit_code_;
}

Result<void> GtkShell::restart() {
  if (options_.argv.empty()) return fail("Neustart nicht möglich: Programmaufruf unbekannt");
  if (program_path_.empty()) return fail("Neustart nicht möglich: Programmpfad unbekannt");
  const char* exe = program_path_.c_str();
  if (access(exe, X_OK) != 0) return fail(fmt::format("Neustart nicht möglich: {}", std::strerror(errno)));

  logging::info(kLogTarget, "Neustart");
  // An orderly end of the shell first: windows and their web processes go away.
  window_handler_ = nullptr;
  menu_handler_ = nullptr;
  status_items_.clear();  // off the bus
  while (!windows_.empty()) destroy_window(windows_.begin()->second->window);
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  std::fflush(nullptr);

  std::vector<char*> args;
  for (auto& arg : options_.argv) args.push_back(arg.data());
  args.push_back(nullptr);
  execv(exe, args.data());
  return fail(fmt::format("Neustart fehlgeschlagen: {}", std::strerror(errno)));
}

void GtkShell::evaluate(std::string_view label, const std::string& body,
                        std::function<void(Result<std::string>)> done) {
  Window* window = find(label);
  if (window == nullptr) {
    done(fail(no_window(label)));
    return;
  }
  evaluate(window->view, body, std::move(done));
}

void GtkShell::evaluate(WebKitWebView* view, const std::string& body, std::function<void(Result<std::string>)> done) {
  auto* callback = new std::function<void(Result<std::string>)>(std::move(done));
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(Result<std::string>)>> cb(
            static_cast<std::function<void(Result<std::string>)>*>(data));
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value == nullptr) {
          std::string text = error != nullptr ? error->message : "unbekannter Fehler";
          g_clear_error(&error);
          (*cb)(fail(text));
          return;
        }
        std::string out = "null";
        if (!jsc_value_is_undefined(value)) {
          gchar* text = jsc_value_to_json(value, 0);
          if (text != nullptr) out = text;
          g_free(text);
        }
        g_object_unref(value);
        (*cb)(out);
      },
      callback);
}

bool GtkShell::spin_until(const std::function<bool()>& ready, int timeout_ms) {
  const gint64 deadline = g_get_monotonic_time() + static_cast<gint64>(timeout_ms) * 1000;
  while (!ready()) {
    if (g_get_monotonic_time() >= deadline) return false;
    // Wake at least every 10 ms to look at the clock.
    const guint tick = g_timeout_add(
        10, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr);
    g_main_context_iteration(nullptr, TRUE);
    if (GSource* pending = g_main_context_find_source_by_id(nullptr, tick)) g_source_destroy(pending);
  }
  return true;
}

Result<std::string> GtkShell::evaluate_and_wait(std::string_view label, const std::string& body, int timeout_ms) {
  Window* window = find(label);
  if (window == nullptr) return fail(no_window(label));
  return evaluate_and_wait(window->view, body, timeout_ms);
}

Result<std::string> GtkShell::evaluate_and_wait(WebKitWebView* view, const std::string& body, int timeout_ms) {
  auto result = std::make_shared<std::optional<Result<std::string>>>();
  evaluate(view, body, [result](Result<std::string> r) { *result = std::move(r); });
  if (!spin_until([&] { return result->has_value(); }, timeout_ms)) {
    return fail(fmt::format("Keine Antwort der Seite in {} ms", timeout_ms));
  }
  return **result;
}

}  // namespace dornak::shell

namespace dornak::shell {

Result<bool> GtkShell::is_focused(std::string_view label) const {
  Window* window = find(label);
  if (window == nullptr) return fail(no_window(label));
  if (!menu_origin_.empty()) return menu_origin_ == label;
  return focused_window_active_ && focus_label_ == label;
}

}  // namespace dornak::shell
