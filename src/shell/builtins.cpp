// The built-in commands on the shell's operations: the file dialogs, events of the pages' own,
// and the calling window's size, drag, click-through and read-only queries.
#include "shell/builtins.h"

#include <cmath>
#include <memory>

#include <fmt/format.h>

namespace dornak::shell {
namespace {

// Stands in for an argument that is not there. `argument` returns a reference, so this has to be
// an object that outlives every call.
const json::Node kEmpty;

// No arguments, arguments that are no object and a missing key all give `kEmpty`, so callers need
// only check the kind of the node they get.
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

// None for a node that is no number and also for a number that `json::read_f64` refuses.
std::optional<double> number_of(const json::Node& node) {
  if (!node.is_number()) return std::nullopt;
  auto value = json::read_f64(node);
  if (!value) return std::nullopt;
  return *value;
}

// Takes a pointer so that the result of `get` can be passed unchecked: a missing key counts as
// false, and so does a value of another type, such as 1 or "true".
bool flag_of(const json::Node* node) {
  return node != nullptr && node->kind == json::Node::Kind::Bool && node->boolean;
}

// The options of the dialog plug-in: title, defaultPath, filters [{name, extensions}],
// multiple, directory. What is not of its type is left out.
FileDialogOptions dialog_options(const Call& call) {
  FileDialogOptions out;
  out.parent = call.window;
  const json::Node& options = argument(call, "options");
  if (!options.is_object()) return out;
  if (const json::Node* title = options.get("title")) out.title = text_of(*title).value_or("");
  // A wrong type leaves the path unset, whereas a wrong title becomes an empty text.
  if (const json::Node* path = options.get("defaultPath")) out.default_path = text_of(*path);
  out.multiple = flag_of(options.get("multiple"));
  out.directory = flag_of(options.get("directory"));
  if (const json::Node* filters = options.get("filters"); filters != nullptr && filters->is_array()) {
    for (const json::Node& filter : filters->items) {
      // Entries are dropped one by one, not the whole list: [{"name": "Bilder", "extensions":
      // ["png", "", 7]}, "x"] gives one filter, "Bilder", with the single extension "png". A
      // filter without a usable name or extension is still passed on.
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
  return out;
}

// Event names as the pages use them: letters, digits, "-", "/", ":" and "_".
bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  // Compares bytes with ASCII ranges, so the locale plays no part and any non-ASCII letter is
  // refused: "area/done:1" passes, "area done" does not.
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// The event name of a call, or the answer that refuses it.
std::optional<std::string> event_name(const Call& call, const Responder& respond) {
  // None means that the refusal has already been sent, so the caller must return without answering
  // again.
  auto name = text_of(argument(call, "event"));
  if (!name || !valid_event_name(*name)) {
    respond(Answer::error(fmt::format(fmt::runtime(kBadEventText), name.value_or(""))));
    return std::nullopt;
  }
  return name;
}

// For operations that have no value to report: success becomes null, and a failure passes on its
// own text.
Answer answer_of(Result<void> done) { return done ? Answer::null() : Answer::error(done.error()); }

Answer size_answer(int width, int height) { return Answer::value(json::Json{{"width", width}, {"height", height}}); }
Answer position_answer(int x, int y) { return Answer::value(json::Json{{"x", x}, {"y", y}}); }

}  // namespace

void define_builtins(Shell& shell) {
  // The handlers below keep this pointer, so the shell must stay at its address for as long as
  // they can be called.
  Shell* s = &shell;

  // Dialogs: the chosen path, or null when cancelled.
  s->define_builtin("plugin:dialog|save", [s](const Call& call, const Responder& respond) {
    // `respond` is copied into the callback because the reference is only good during this
    // handler, and the callback may run after it has returned.
    s->dialogs()->save(dialog_options(call), [respond](std::optional<std::string> path) {
      respond(path ? Answer::value(*path) : Answer::null());
    });
  });
  s->define_builtin("plugin:dialog|open", [s](const Call& call, const Responder& respond) {
    const FileDialogOptions options = dialog_options(call);
    s->dialogs()->open(options, [respond, multiple = options.multiple](std::vector<std::string> paths) {
      // The answer's form follows the request, not the number of paths: with `multiple` a single
      // choice is still an array of one, without it the page gets a plain text. An empty list
      // means null in both cases.
      if (paths.empty()) {
        respond(Answer::null());
      } else if (multiple) {
        respond(Answer::value(json::Json(paths)));
      } else {
        respond(Answer::value(paths.front()));
      }
    });
  });

  s->define_builtin("plugin:app|shell_version",
                    [s](const Call&, const Responder& respond) { respond(Answer::value(s->engine_version())); });

  // Events of the pages' own. Every page hears every event (its subscriptions are its own), so
  // listening needs no record here: it answers a subscription id for the page's bookkeeping.
  auto listen_ids = std::make_shared<std::uint64_t>(0);
  s->define_builtin("plugin:event|listen", [listen_ids](const Call& call, const Responder& respond) {
    // Counts up before answering, so the first id is 1. The counter is shared by all calls,
    // whichever window they come from, and a refused name uses up no id.
    if (event_name(call, respond)) respond(Answer::value(++*listen_ids));
  });
  // Nothing was recorded for the subscription, so there is nothing to remove and any id is
  // accepted.
  s->define_builtin("plugin:event|unlisten", [](const Call&, const Responder& respond) { respond(Answer::null()); });
  s->define_builtin("plugin:event|emit", [s](const Call& call, const Responder& respond) {
    auto name = event_name(call, respond);
    if (!name) return;
    s->emit(*name, json::to_json(argument(call, "payload")));
    respond(Answer::null());
  });
  s->define_builtin("plugin:event|emit_to", [s](const Call& call, const Responder& respond) {
    // The name is checked before the target, so a call with both wrong is refused for its name.
    auto name = event_name(call, respond);
    if (!name) return;
    // The target: a label, or an object with one.
    const json::Node& target = argument(call, "target");
    std::optional<std::string> label = text_of(target);
    // {"label": "main"} and "main" reach the same window. An object whose label is missing or no
    // text falls through to the refusal below.
    if (!label && target.is_object()) {
      if (const json::Node* inner = target.get("label")) label = text_of(*inner);
    }
    if (!label) {
      respond(Answer::error(fmt::format(fmt::runtime(kNoWindowText), "")));
      return;
    }
    // Unlike a plain emit, this can fail, and the page is told why.
    respond(answer_of(s->emit_to(*label, *name, json::to_json(argument(call, "payload")))));
  });

  // The calling window's content size in points.
  s->define_builtin("plugin:window|set_size", [s](const Call& call, const Responder& respond) {
    const auto width = number_of(argument(call, "width"));
    const auto height = number_of(argument(call, "height"));
    // Both values must be present before they are dereferenced. The range applies before rounding:
    // 0.6 is refused although it would round to 1, and 799.5 is accepted and becomes 800.
    const bool valid = width && height && std::isfinite(*width) && std::isfinite(*height) && *width >= 1 &&
                       *height >= 1 && *width <= 100000 && *height <= 100000;
    if (!valid) {
      // A missing or unusable value is shown as 0, so a call with only a width of 800 is refused
      // with 800 and 0.
      respond(Answer::error(fmt::format(fmt::runtime(kBadSizeText), width.value_or(0), height.value_or(0))));
      return;
    }
    respond(answer_of(s->set_size(call.window, geometry::Size{std::round(*width), std::round(*height)})));
  });

  s->define_builtin("plugin:window|start_dragging", [s](const Call& call, const Responder& respond) {
    respond(answer_of(s->start_dragging(call.window)));
  });

  s->define_builtin("plugin:window|set_ignore_cursor_events", [s](const Call& call, const Responder& respond) {
    const json::Node& ignore = argument(call, "ignore");
    // A missing or mistyped value is refused here and not read as false as `flag_of` would do,
    // since false is itself a request to change the window.
    if (ignore.kind != json::Node::Kind::Bool) {
      respond(Answer::error(std::string(kBadIgnoreText)));
      return;
    }
    respond(answer_of(s->set_click_through(call.window, ignore.boolean)));
  });

  // Read-only queries of the calling window. Sizes and positions in pixels of the screen.
  auto query = [s](std::string_view name, Answer (*body)(const WindowState&)) {
    s->define_builtin(fmt::format("plugin:window|{}", name), [s, body](const Call& call, const Responder& respond) {
      // The state is fetched anew for each call, so an answer is never older than its question. If
      // it cannot be had, its error is the answer and `body` is not run.
      auto state = s->window_state(call.window);
      respond(state ? body(*state) : Answer::error(state.error()));
    });
  };
  query("scale_factor", [](const WindowState& w) { return Answer::value(w.scale_factor); });
  query("inner_size", [](const WindowState& w) { return size_answer(w.inner_width, w.inner_height); });
  query("outer_size", [](const WindowState& w) { return size_answer(w.outer_width, w.outer_height); });
  query("inner_position", [](const WindowState& w) { return position_answer(w.inner_x, w.inner_y); });
  query("outer_position", [](const WindowState& w) { return position_answer(w.outer_x, w.outer_y); });
  query("is_focused", [](const WindowState& w) { return Answer::value(w.focused); });
  query("is_visible", [](const WindowState& w) { return Answer::value(w.visible); });
  query("is_minimized", [](const WindowState& w) { return Answer::value(w.minimized); });
  query("is_maximized", [](const WindowState& w) { return Answer::value(w.maximized); });
  query("is_fullscreen", [](const WindowState& w) { return Answer::value(w.fullscreen); });
  query("is_decorated", [](const WindowState& w) { return Answer::value(w.decorated); });
  query("is_resizable", [](const WindowState& w) { return Answer::value(w.resizable); });
  query("is_always_on_top", [](const WindowState& w) { return Answer::value(w.always_on_top); });
  query("title", [](const WindowState& w) { return Answer::value(w.title); });
}

}  // namespace dornak::shell
