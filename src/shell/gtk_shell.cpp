// The GTK 3 + WebKitGTK shell: windows, web views, the asset and ipc schemes, events, lock-down.
//
// Lock-down: a web view navigates only within the asset scheme; new windows and downloads are
// refused; the ipc scheme answers only the web views of this shell while they show the own page,
// and the calling window's label is the one this shell gave the view, never what the page says.
#include "shell/gtk_shell.h"

#include <fcntl.h>
#include <gdk/gdkx.h>
#include <gio/gunixfdlist.h>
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

#include <fmt/format.h>

#include "assets/serve.h"
#include "config/config.h"
#include "core/log.h"
#include "core/percent.h"
#include "core/trace.h"
#include "shell/gtk_dialogs.h"
#include "shell/gtk_internal.h"
#include "shell/page_pixels.h"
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

bool is_own_page(const char* uri) { return uri != nullptr && transport::is_own_page(uri); }

// How long a shown window waits for its view's first frame before it draws what it has.
constexpr guint kPaintHoldLimitMs = 1000;
// The shell's window of a web view's own GDK window, while that window's drawing is held back.
constexpr const char* kHeldWindowKey = "dornak-held";

// Answers a page's request with the size of `pixels` and the shared memory `fd` (taken) that
// holds them.
void send_pixels(WebKitUserMessage* message, const SharedPixels& pixels, int fd) {
  GUnixFDList* descriptors = g_unix_fd_list_new_from_array(&fd, 1);  // takes `fd`
  webkit_user_message_send_reply(
      message, webkit_user_message_new_with_fd_list(
                   kPixelsMessage, g_variant_new("(uut)", pixels.width, pixels.height, guint64(pixels.rgba.size())),
                   descriptors));
  g_object_unref(descriptors);
}

GBytes* bytes_of(std::vector<std::uint8_t>&& data) {
  auto* owned = new std::vector<std::uint8_t>(std::move(data));
  return g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, owned);
}

GBytes* bytes_of(const std::string& text) { return g_bytes_new(text.data(), text.size()); }

// Answers a scheme request with a status, a content type, extra headers and a body.
void finish(WebKitURISchemeRequest* request, int status, const char* content_type, GBytes* body,
            const std::vector<std::pair<std::string, std::string>>& headers) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, content_type);
  SoupMessageHeaders* soup_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : headers) soup_message_headers_append(soup_headers, name.c_str(), value.c_str());
  if (content_type != nullptr) soup_message_headers_replace(soup_headers, "Content-Type", content_type);
  webkit_uri_scheme_response_set_http_headers(response, soup_headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(body);
}

Result<std::vector<std::uint8_t>> read_all(GInputStream* stream, std::size_t limit) {
  std::vector<std::uint8_t> out;
  if (stream == nullptr) return out;
  std::vector<std::uint8_t> chunk(1 << 20);
  for (;;) {
    if (out.size() > limit) {
      return fail(transport::too_large(limit));
    }
    GError* error = nullptr;
    const gssize n = g_input_stream_read(stream, chunk.data(), chunk.size(), nullptr, &error);
    if (n < 0) {
      std::string text = error != nullptr ? error->message : "unbekannter Fehler";
      g_clear_error(&error);
      return fail(transport::unreadable(text));
    }
    if (n == 0) break;
    out.insert(out.end(), chunk.begin(), chunk.begin() + n);
  }
  return out;
}

void finish(WebKitURISchemeRequest* request, transport::Response response) {
  const std::string type = std::move(response.content_type);
  finish(request, response.status, type.empty() ? nullptr : type.c_str(), bytes_of(std::move(response.body)),
         response.headers);
}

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

// The window's shape leaves the cut-out out, so that no pixel of the window lies there; without a
// cut-out the whole window is shown.
void shape_around(GtkWidget* window, geometry::Size size, const std::optional<geometry::Rect>& cutout) {
  if (!cutout) {
    gtk_widget_shape_combine_region(window, nullptr);
    return;
  }
  const cairo_rectangle_int_t whole{0, 0, static_cast<int>(std::lround(size.width)),
                                    static_cast<int>(std::lround(size.height))};
  const cairo_rectangle_int_t hole{static_cast<int>(std::lround(cutout->x)), static_cast<int>(std::lround(cutout->y)),
                                   static_cast<int>(std::lround(cutout->width)),
                                   static_cast<int>(std::lround(cutout->height))};
  cairo_region_t* shape = cairo_region_create_rectangle(&whole);
  cairo_region_subtract_rectangle(shape, &hole);
  gtk_widget_shape_combine_region(window, shape);
  cairo_region_destroy(shape);
}

}  // namespace

// The GLib callbacks, as friends of the shell.
struct ShellCallbacks {
  static void asset_request(WebKitURISchemeRequest* request, gpointer data) {
    static_cast<GtkShell*>(data)->serve_asset(request);
  }
  static void ipc_request(WebKitURISchemeRequest* request, gpointer data) {
    static_cast<GtkShell*>(data)->serve_ipc(request);
  }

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
      WindowEvent event{window->label, WindowEventKind::Resized};
      window->shell->send(event);
    }
    return FALSE;
  }

  static gboolean user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
    auto* window = static_cast<GtkShell::Window*>(data);
    if (std::strcmp(webkit_user_message_get_name(message), kPixelsMessage) != 0) return FALSE;
    window->shell->serve_pixels(*window, message);
    return TRUE;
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

  context_ = webkit_web_context_new();
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  const std::string asset_scheme(config::kAssetScheme);
  const std::string ipc_scheme(config::kIpcScheme);
  for (const std::string& scheme : {asset_scheme, ipc_scheme}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  }
  webkit_web_context_register_uri_scheme(context_, asset_scheme.c_str(), ShellCallbacks::asset_request, this, nullptr);
  webkit_web_context_register_uri_scheme(context_, ipc_scheme.c_str(), ShellCallbacks::ipc_request, this, nullptr);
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
  define_own_builtins();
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

  window->view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content, nullptr));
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
  gtk_window_set_skip_taskbar_hint(gtk_window, options.skip_taskbar ? TRUE : FALSE);
  gtk_window_set_skip_pager_hint(gtk_window, options.skip_taskbar ? TRUE : FALSE);
  gtk_window_set_accept_focus(gtk_window, options.focusable ? TRUE : FALSE);
  gtk_window_set_focus_on_map(gtk_window, options.focusable ? TRUE : FALSE);
  if (options.dark) {
    // GTK 3 keeps this preference per application, not per window.
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  }
  if (options.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(window->window);
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window->window, visual);
    gtk_widget_set_app_paintable(window->window, TRUE);
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(window->view, &clear);
  }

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
  if (options.cutout) {
    gtk_widget_realize(window->window);
    shape_around(window->window, options.size, options.cutout);
  }
  if (options.click_through) {
    // An empty input shape: the X server hands every click to the window below.
    gtk_widget_realize(window->window);
    cairo_region_t* nothing = cairo_region_create();
    gdk_window_input_shape_combine_region(gtk_widget_get_window(window->window), nothing, 0, 0);
    cairo_region_destroy(nothing);
  }

  window->box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_end(GTK_BOX(window->box), GTK_WIDGET(window->view), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window->window), window->box);

  Window* raw = window.get();
  g_signal_connect(window->view, "decide-policy", G_CALLBACK(ShellCallbacks::decide_policy), raw);
  g_signal_connect(window->view, "create", G_CALLBACK(ShellCallbacks::create_view), raw);
  g_signal_connect(window->view, "user-message-received", G_CALLBACK(ShellCallbacks::user_message), raw);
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
  webkit_web_view_load_uri(raw->view, uri.c_str());
  gtk_widget_show_all(raw->box);
  if (!options.hidden) gtk_widget_show(raw->window);
  return {};
}

void GtkShell::forget(GtkWidget* widget) {
  for (auto it = windows_.begin(); it != windows_.end(); ++it) {
    if (it->second->window != widget) continue;
    ShellCallbacks::release_paint(*it->second);  // its view is still there
    const std::string label = it->first;
    if (label == focus_label_) focused_window_active_ = false;
    windows_.erase(it);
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
  return gtk_widget_get_visible(window->window) == TRUE;
}

Result<void> GtkShell::show(std::string_view label) {
  if (!main_->is_current()) return fail(std::string(kNotMainThreadText));
  Window* window = find(label);
  if (window == nullptr) return fail(no_window(label));
  if (window->options.paint_after_page && !window->paint_held && !gtk_widget_get_visible(window->window)) {
    // A web view that was hidden shows what it had then until the web process, which learns only
    // now that it is visible again, has drawn the page anew; and the focus that the window takes
    // on being shown draws it once more. Each is a full frame (hundreds of milliseconds on a large
    // screen under Xvfb): held back until the web process's frame arrives, they become one.
    gtk_widget_realize(window->window);
    GdkWindow* view_window = gtk_widget_get_window(GTK_WIDGET(window->view));
    if (view_window != nullptr) {
      GdkWindow* gdk_window = gtk_widget_get_window(window->window);
      gdk_window_freeze_updates(gdk_window);
      window->paint_held = true;
      g_object_set_data(G_OBJECT(view_window), kHeldWindowKey, window);
      gdk_window_set_invalidate_handler(view_window, ShellCallbacks::view_invalidated);
      window->paint_limit = g_timeout_add(
          kPaintHoldLimitMs,
          +[](gpointer data) -> gboolean {
            auto* held = static_cast<Window*>(data);
            held->paint_limit = 0;
            ShellCallbacks::release_paint(*held);
            return G_SOURCE_REMOVE;
          },
          window);
    }
  }
  gtk_widget_show(window->window);
  return {};
}

Result<void> GtkShell::hide(std::string_view label) {
  if (!main_->is_current()) return fail(std::string(kNotMainThreadText));
  Window* window = find(label);
  if (window == nullptr) return fail(no_window(label));
  ShellCallbacks::release_paint(*window);
  gtk_widget_hide(window->window);
  return {};
}

Result<void> GtkShell::focus(std::string_view label) {
  if (!main_->is_current()) return fail(std::string(kNotMainThreadText));
  Window* window = find(label);
  if (window == nullptr) return fail(no_window(label));
  // Stamped with the server's time, so that the window manager does not take the request for
  // an old one and refuse the focus; a window mapped now counts as the user's too.
  const std::uint32_t time = x11_server_time(window->window);
  x11_set_user_time(window->window, time);
  gtk_window_present_with_time(GTK_WINDOW(window->window), time);
  gtk_widget_grab_focus(GTK_WIDGET(window->view));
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
  gtk_window_resize(GTK_WINDOW(window->window), std::max(1, static_cast<int>(std::lround(size.width))),
                    std::max(1, static_cast<int>(std::lround(size.height))));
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

Result<void> GtkShell::set_cutout(std::string_view label, std::optional<geometry::Rect> cutout) {
  if (!main_->is_current()) return fail(std::string(kNotMainThreadText));
  Window* window = find(label);
  if (window == nullptr) return fail(no_window(label));
  shape_around(window->window, window->options.size, cutout);
  window->options.cutout = cutout;
  // The shape reaches the server before the caller's next grab on a connection of its own.
  gdk_display_sync(gtk_widget_get_display(window->window));
  return {};
}

Result<void> GtkShell::activate_app(bool insist) {
  if (!main_->is_current()) return fail(std::string(kNotMainThreadText));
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

void GtkShell::serve_asset(WebKitURISchemeRequest* request) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto asset = assets::serve(*options_.assets, path != nullptr ? path : "", options_.policy);
  if (!asset) {
    logging::error(kLogTarget, "{}", asset.error());
    finish(request, 500, "text/plain", bytes_of(asset.error()), {});
    return;
  }
  std::vector<std::pair<std::string, std::string>> headers;
  if (asset->policy) headers.emplace_back("Content-Security-Policy", *asset->policy);
  const std::string type = asset->content_type;
  finish(request, 200, type.c_str(), bytes_of(std::move(asset->body)), headers);
}

GtkShell::Window::~Window() {
  for (guint source : {paint_limit, paint_release, redraw_for_nothing})
    if (source != 0) g_source_remove(source);
  if (pixels != nullptr) munmap(pixels, pixels_size);
  if (pixels_fd >= 0) ::close(pixels_fd);
}

void GtkShell::serve_pixels(Window& window, WebKitUserMessage* message) {
  const auto refuse = [&](const std::string& text) {
    webkit_user_message_send_reply(message,
                                   webkit_user_message_new(kPixelsMessage, g_variant_new_string(text.c_str())));
  };
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (!is_own_page(webkit_web_view_get_uri(window.view)) || parameters == nullptr ||
      !g_variant_is_of_type(parameters, G_VARIANT_TYPE_UINT32)) {
    refuse(std::string(transport::kForeignCallerText));
    return;
  }
  if (!pixel_source_) {
    refuse("Keine Bilddaten");
    return;
  }
  auto pixels = pixel_source_(window.label, g_variant_get_uint32(parameters));
  if (!pixels) {
    refuse(pixels.error());
    return;
  }
  const std::size_t size = pixels->rgba.size();
  if (size == 0 || size != std::size_t(pixels->width) * pixels->height * 4) {
    refuse("Bilddaten unvollständig");
    return;
  }
  // The image's own shared memory, opened anew for reading only: the page's process can map it but
  // not change the stored image.
  if (pixels->fd >= 0) {
    const std::string own = "/proc/self/fd/" + std::to_string(pixels->fd);
    const int reading = ::open(own.c_str(), O_RDONLY | O_CLOEXEC);
    if (reading >= 0) {
      send_pixels(message, *pixels, reading);
      return;
    }
  }
  // Else a copy in the window's shared memory, grown when the image is larger than any before.
  if (window.pixels_size < size) {
    if (window.pixels != nullptr) munmap(window.pixels, window.pixels_size);
    window.pixels = nullptr;
    window.pixels_size = 0;
    if (window.pixels_fd < 0) window.pixels_fd = memfd_create("dornak-pixels", MFD_CLOEXEC);
    void* mapped = MAP_FAILED;
    if (window.pixels_fd >= 0 && ftruncate(window.pixels_fd, static_cast<off_t>(size)) == 0) {
      mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, window.pixels_fd, 0);
    }
    if (mapped == MAP_FAILED) {
      refuse(std::strerror(errno));
      return;
    }
    window.pixels = static_cast<std::uint8_t*>(mapped);
    window.pixels_size = size;
  }
  std::memcpy(window.pixels, pixels->rgba.data(), size);
  const int copy = dup(window.pixels_fd);
  if (copy < 0) {
    refuse(std::strerror(errno));
    return;
  }
  send_pixels(message, *pixels, copy);
}

void GtkShell::serve_ipc(WebKitURISchemeRequest* request) {
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  Window* window = view != nullptr ? find(view) : nullptr;
  if (window == nullptr || !is_own_page(webkit_web_view_get_uri(view))) {
    logging::warn(kLogTarget, "{}: {}", transport::kForeignCallerText, webkit_uri_scheme_request_get_uri(request));
    finish(request, transport::foreign_caller());
    return;
  }
  transport::Request incoming;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  incoming.method = method != nullptr ? method : "";
  if (auto answered = transport::answer_without_call(incoming.method)) {
    finish(request, std::move(*answered));
    return;
  }

  const char* path = webkit_uri_scheme_request_get_path(request);
  incoming.path = path != nullptr ? path : "";
  incoming.window = window->label;
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, headers);
    const char* header_name = nullptr;
    const char* header_value = nullptr;
    while (soup_message_headers_iter_next(&iter, &header_name, &header_value)) {
      incoming.headers.push_back(Header{header_name, header_value});
    }
    if (const char* type = soup_message_headers_get_content_type(headers, nullptr)) incoming.content_type = type;
  }
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  incoming.body = read_all(stream, transport::body_limit(incoming.content_type));
  if (stream != nullptr) g_object_unref(stream);

  g_object_ref(request);
  auto answered = std::make_shared<bool>(false);
  Responder respond = [request, answered](Answer answer) {
    if (*answered) return;
    *answered = true;
    // No response for an answer that is none: the process is ending.
    if (auto response = transport::to_response(std::move(answer))) finish(request, std::move(*response));
    g_object_unref(request);
  };

  auto call = transport::to_call(std::move(incoming));
  if (auto* refused = std::get_if<Answer>(&call)) {
    respond(std::move(*refused));
    return;
  }
  router_.route(std::move(std::get<Call>(call)), respond);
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
  status_items_.clear();  // off the bus, its icon folder removed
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
