// The built-in commands of the GTK shell that the pages use: the file dialogs, events of the
// pages' own, and the calling window's size, drag, click-through and read-only queries.
//
// The access rules have been checked by the router before any of these runs. The window that a
// command acts on is always the calling one: no argument of the page can name another.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cmath>

#include <fmt/format.h>

#include "config/identity.h"
#include "shell/gtk_internal.h"

namespace dornak::shell {
namespace {

constexpr std::string_view kNoButtonText = "Keine Maustaste gedrückt: das Fenster wird nur beim Ziehen verschoben";
constexpr std::string_view kBadSizeText = "Ungültige Fenstergröße {} × {}";
constexpr std::string_view kBadEventText = "Ungültiger Ereignisname `{}`";

const json::Node kEmpty;

const json::Node& argument(const Call& call, std::string_view key) {
  const json::Node* arguments = call.arguments();
  if (arguments == nullptr || !arguments->is_object()) return kEmpty;
  const json::Node* value = arguments->get(key);
  return value != nullptr ? *value : kEmpty;
}

std::optional<std::string> text_of(const json::Node& node) {
  if (!node.is_string()) return std::nullopt;
  return node.text;
}

std::optional<double> number_of(const json::Node& node) {
  if (!node.is_number()) return std::nullopt;
  auto value = json::read_f64(node);
  if (!value) return std::nullopt;
  return *value;
}

// The options of the dialog plug-in: title, defaultPath, filters [{name, extensions}],
// multiple, directory.
FileDialogOptions dialog_options(const Call& call) {
  FileDialogOptions out;
  const json::Node& options = argument(call, "options");
  if (!options.is_object()) return out;
  if (const json::Node* title = options.get("title")) out.title = text_of(*title).value_or("");
  if (const json::Node* path = options.get("defaultPath")) out.default_path = text_of(*path);
  if (const json::Node* multiple = options.get("multiple"))
    out.multiple = multiple->kind == json::Node::Kind::Bool && multiple->boolean;
  if (const json::Node* directory = options.get("directory")) {
    out.directory = directory->kind == json::Node::Kind::Bool && directory->boolean;
  }
  if (const json::Node* filters = options.get("filters"); filters != nullptr && filters->is_array()) {
    for (const json::Node& filter : filters->items) {
      if (!filter.is_object()) continue;
      FileFilter f;
      if (const json::Node* name = filter.get("name")) f.name = text_of(*name).value_or("");
      if (const json::Node* extensions = filter.get("extensions"); extensions != nullptr && extensions->is_array()) {
        for (const json::Node& extension : extensions->items) {
          if (auto text = text_of(extension); text && !text->empty()) f.extensions.push_back(*text);
        }
      }
      out.filters.push_back(std::move(f));
    }
  }
  out.parent = call.window;
  return out;
}

// Event names as the pages use them: letters, digits, "-", "/", ":" and "_".
bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool ok = g_ascii_isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

Answer size_answer(int width, int height) { return Answer::value(json::Json{{"width", width}, {"height", height}}); }
Answer position_answer(int x, int y) { return Answer::value(json::Json{{"x", x}, {"y", y}}); }

bool has_state(GtkWidget* window, GdkWindowState state) {
  GdkWindow* gdk_window = gtk_widget_get_window(window);
  return gdk_window != nullptr && (gdk_window_get_state(gdk_window) & state) != 0;
}

// Which mouse button is down now, from the server's pointer state; 0 for none.
guint pressed_button(GtkWidget* window, int& root_x, int& root_y) {
  GdkWindow* gdk_window = gtk_widget_get_window(window);
  if (gdk_window == nullptr) return 0;
  GdkDisplay* display = gdk_window_get_display(gdk_window);
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  GdkModifierType mask{};
  gdk_device_get_position(pointer, nullptr, &root_x, &root_y);
  gdk_window_get_device_position(gdk_screen_get_root_window(gdk_window_get_screen(gdk_window)), pointer, nullptr,
                                 nullptr, &mask);
  constexpr std::pair<GdkModifierType, guint> kButtons[] = {{GDK_BUTTON1_MASK, 1},
                                                            {GDK_BUTTON2_MASK, 2},
                                                            {GDK_BUTTON3_MASK, 3},
                                                            {GDK_BUTTON4_MASK, 4},
                                                            {GDK_BUTTON5_MASK, 5}};
  for (const auto& [bit, button] : kButtons) {
    if ((mask & bit) != 0) return button;
  }
  return 0;
}

}  // namespace

void GtkShell::define_own_builtins() {
  // What the calling window's command needs: its record, or the answer that it is gone.
  auto with_window = [this](auto body) {
    return [this, body](const Call& call, const Responder& respond) {
      Window* window = find(call.window);
      if (window == nullptr) {
        respond(Answer::error(no_window(call.window)));
        return;
      }
      body(*window, call, respond);
    };
  };

  // Dialogs: the chosen path, or null when cancelled.
  router_.define_builtin("plugin:dialog|save", [this](const Call& call, const Responder& respond) {
    dialogs_->save(dialog_options(call), [respond](std::optional<std::string> path) {
      respond(path ? Answer::value(*path) : Answer::null());
    });
  });
  router_.define_builtin("plugin:dialog|open", [this](const Call& call, const Responder& respond) {
    const FileDialogOptions options = dialog_options(call);
    dialogs_->open(options, [respond, multiple = options.multiple](std::vector<std::string> paths) {
      if (paths.empty()) {
        respond(Answer::null());
      } else if (multiple) {
        respond(Answer::value(json::Json(paths)));
      } else {
        respond(Answer::value(paths.front()));
      }
    });
  });

  router_.define_builtin("plugin:app|shell_version", [](const Call&, const Responder& respond) {
    respond(Answer::value(
        fmt::format("{}.{}.{}", webkit_get_major_version(), webkit_get_minor_version(), webkit_get_micro_version())));
  });

  // Events of the pages' own. Every page hears every event (its subscriptions are its own), so
  // listening needs no record here: it answers a subscription id for the page's bookkeeping.
  router_.define_builtin("plugin:event|listen", [this](const Call& call, const Responder& respond) {
    auto name = text_of(argument(call, "event"));
    if (!name || !valid_event_name(*name)) {
      respond(Answer::error(fmt::format(fmt::runtime(kBadEventText), name.value_or(""))));
      return;
    }
    respond(Answer::value(++listen_ids_));
  });
  router_.define_builtin("plugin:event|unlisten",
                         [](const Call&, const Responder& respond) { respond(Answer::null()); });
  router_.define_builtin("plugin:event|emit", [this](const Call& call, const Responder& respond) {
    auto name = text_of(argument(call, "event"));
    if (!name || !valid_event_name(*name)) {
      respond(Answer::error(fmt::format(fmt::runtime(kBadEventText), name.value_or(""))));
      return;
    }
    emit(*name, json::to_json(argument(call, "payload")));
    respond(Answer::null());
  });
  router_.define_builtin("plugin:event|emit_to", [this](const Call& call, const Responder& respond) {
    auto name = text_of(argument(call, "event"));
    if (!name || !valid_event_name(*name)) {
      respond(Answer::error(fmt::format(fmt::runtime(kBadEventText), name.value_or(""))));
      return;
    }
    // The target: a label, or an object with one.
    const json::Node& target = argument(call, "target");
    std::optional<std::string> label = text_of(target);
    if (!label && target.is_object()) {
      if (const json::Node* inner = target.get("label")) label = text_of(*inner);
    }
    if (!label) {
      respond(Answer::error(no_window("")));
      return;
    }
    auto sent = emit_to(*label, *name, json::to_json(argument(call, "payload")));
    respond(sent ? Answer::null() : Answer::error(sent.error()));
  });

  // The calling window's content size in points.
  router_.define_builtin(
      "plugin:window|set_size", with_window([](Window& window, const Call& call, const Responder& respond) {
        const auto width = number_of(argument(call, "width"));
        const auto height = number_of(argument(call, "height"));
        const bool valid = width && height && std::isfinite(*width) && std::isfinite(*height) && *width >= 1 &&
                           *height >= 1 && *width <= 100000 && *height <= 100000;
        if (!valid) {
          respond(Answer::error(fmt::format(fmt::runtime(kBadSizeText), width.value_or(0), height.value_or(0))));
          return;
        }
        const int w = static_cast<int>(std::lround(*width));
        const int h = static_cast<int>(std::lround(*height));
        GtkWindow* gtk_window = GTK_WINDOW(window.window);
        if (!gtk_window_get_resizable(gtk_window)) {
          // A fixed window takes its size from its content's request.
          gtk_widget_set_size_request(window.box, w, h);
        }
        gtk_window_resize(gtk_window, w, h);
        window.options.size = Size{static_cast<double>(w), static_cast<double>(h)};
        respond(Answer::null());
      }));

  // A move drag with the window manager, only while the button that pressed is still down: a
  // drag begun after the release would glue the window to the pointer.
  router_.define_builtin(
      "plugin:window|start_dragging", with_window([](Window& window, const Call&, const Responder& respond) {
        int root_x = 0;
        int root_y = 0;
        const guint button = pressed_button(window.window, root_x, root_y);
        if (button == 0) {
          respond(Answer::error(std::string(kNoButtonText)));
          return;
        }
        GdkWindow* gdk_window = gtk_widget_get_window(window.window);
        GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(gdk_window)));
        const guint32 time = gtk_get_current_event_time();
        gdk_window_begin_move_drag_for_device(gdk_window, pointer, static_cast<gint>(button), root_x, root_y,
                                              time != 0 ? time : GDK_CURRENT_TIME);
        respond(Answer::null());
      }));

  // Click-through: the pointer's events go to whatever lies below the window.
  router_.define_builtin(
      "plugin:window|set_ignore_cursor_events",
      with_window([](Window& window, const Call& call, const Responder& respond) {
        const json::Node& ignore = argument(call, "ignore");
        if (ignore.kind != json::Node::Kind::Bool) {
          respond(Answer::error("invalid args `ignore` for command `set_ignore_cursor_events`: expected a boolean"));
          return;
        }
        if (ignore.boolean) {
          cairo_region_t* nothing = cairo_region_create();
          gtk_widget_input_shape_combine_region(window.window, nothing);
          cairo_region_destroy(nothing);
        } else {
          gtk_widget_input_shape_combine_region(window.window, nullptr);
        }
        respond(Answer::null());
      }));

  // Read-only queries of the calling window. Sizes and positions in pixels of the screen.
  auto query = [&](const char* name, std::function<Answer(Window&)> body) {
    router_.define_builtin(
        fmt::format("plugin:window|{}", name),
        with_window([body](Window& window, const Call&, const Responder& respond) { respond(body(window)); }));
  };
  query("scale_factor", [](Window& w) { return Answer::value(gtk_widget_get_scale_factor(w.window)); });
  query("inner_size", [](Window& w) {
    const int scale = gtk_widget_get_scale_factor(w.window);
    int width = 0;
    int height = 0;
    gtk_window_get_size(GTK_WINDOW(w.window), &width, &height);
    return size_answer(width * scale, height * scale);
  });
  query("outer_size", [](Window& w) {
    const int scale = gtk_widget_get_scale_factor(w.window);
    GdkRectangle frame{};
    if (GdkWindow* gdk_window = gtk_widget_get_window(w.window)) gdk_window_get_frame_extents(gdk_window, &frame);
    if (frame.width == 0) gtk_window_get_size(GTK_WINDOW(w.window), &frame.width, &frame.height);
    return size_answer(frame.width * scale, frame.height * scale);
  });
  query("inner_position", [](Window& w) {
    const int scale = gtk_widget_get_scale_factor(w.window);
    int x = 0;
    int y = 0;
    if (GdkWindow* gdk_window = gtk_widget_get_window(w.window)) gdk_window_get_origin(gdk_window, &x, &y);
    return position_answer(x * scale, y * scale);
  });
  query("outer_position", [](Window& w) {
    const int scale = gtk_widget_get_scale_factor(w.window);
    GdkRectangle frame{};
    if (GdkWindow* gdk_window = gtk_widget_get_window(w.window)) gdk_window_get_frame_extents(gdk_window, &frame);
    return position_answer(frame.x * scale, frame.y * scale);
  });
  query("is_focused", [this](Window& w) { return Answer::value(focused_window_active_ && focus_label_ == w.label); });
  query("is_visible", [](Window& w) { return Answer::value(gtk_widget_get_visible(w.window) == TRUE); });
  query("is_minimized", [](Window& w) { return Answer::value(has_state(w.window, GDK_WINDOW_STATE_ICONIFIED)); });
  query("is_maximized", [](Window& w) { return Answer::value(has_state(w.window, GDK_WINDOW_STATE_MAXIMIZED)); });
  query("is_fullscreen", [](Window& w) { return Answer::value(has_state(w.window, GDK_WINDOW_STATE_FULLSCREEN)); });
  query("is_decorated",
        [](Window& w) { return Answer::value(gtk_window_get_decorated(GTK_WINDOW(w.window)) == TRUE); });
  query("is_resizable",
        [](Window& w) { return Answer::value(gtk_window_get_resizable(GTK_WINDOW(w.window)) == TRUE); });
  query("is_always_on_top", [](Window& w) { return Answer::value(w.options.always_on_top); });
  query("title", [](Window& w) {
    const char* title = gtk_window_get_title(GTK_WINDOW(w.window));
    return Answer::value(std::string(title != nullptr ? title : ""));
  });
}

}  // namespace dornak::shell
