// Building, presenting and closing the application's own windows; the activation policy.
#include "windows/windows.h"

#include <array>

#include <fmt/format.h>

#include "core/clock.h"
#include "core/log.h"
#include "core/tasks.h"
#include "windows/floating.h"

namespace dornak::windows {

namespace {

using shell::App;
using shell::WindowOptions;

constexpr std::array<std::string_view, 4> kRegular{kEditor, kWelcome, kSettings, kPermission};

// A query or a build: at once on the main thread, from elsewhere posted and waited for.
template <class T, class F>
Result<T> ask(const App& app, F&& f) {
  auto answer = app.main_thread().call(std::forward<F>(f));
  if (!answer) return fail(answer.error());
  return std::move(*answer);
}

// A property: at once on the main thread, from elsewhere posted without waiting. Only a task
// that cannot be posted fails here; what the task meets later is not waited for.
template <class F>
Result<void> set(const App& app, F&& f) {
  MainThread& main = app.main_thread();
  if (main.is_current()) return f();
  const bool posted = main.post([f = std::forward<F>(f)]() mutable {
    if (auto done = f(); !done) logging::warn(kLogTarget, "Fenster nicht geändert: {}", done.error());
  });
  if (!posted) return fail(std::string(kLoopEndedText));
  return {};
}

bool exists(const App& app, std::string_view label) {
  auto answer = app.main_thread().call([&] { return app.shell().has_window(label); });
  return answer && *answer;
}

// Looks the window up and builds it when there is none, in one step on the main thread.
Result<void> ensure(const App& app, std::string_view label, const WindowOptions& options) {
  return ask<void>(app, [&]() -> Result<void> {
    shell::Shell& shell = app.shell();
    if (shell.has_window(label)) return {};
    return shell.create_window(std::string(label), options);
  });
}

// Destruction always goes through the queue, so that no caller ends a window under its own feet.
bool queue_destroy(const App& app, const std::string& label) {
  shell::Shell* shell = &app.shell();
  // Queued: a window that is gone by the time it runs needs destroying no more.
  return app.main_thread().post([shell, label] { (void)shell->destroy(label); });
}

WindowOptions regular_window(std::string title, double width, double height) {
  WindowOptions options;
  options.title = std::move(title);
  options.size = {width, height};
  options.centered = true;
  options.hidden = true;
  options.dark = true;
  return options;
}

// The threads of `bring_app_to_front` still running.
TaskGroup& front_threads() {
  // Never destroyed: a thread that outlives `main` still finds it.
  static TaskGroup* threads = new TaskGroup;
  return *threads;
}

void bring_to_front(shell::Shell& shell, MainThread& main) {
  // The first, polite request: its failure shows as the window not coming up, which the loop
  // below notices and answers by insisting, with a warning when that fails too.
  (void)main.post([&shell] { (void)shell.activate_app(false); });
  const Clock& clock = monotonic_clock();
  const auto start = clock.now();
  for (;;) {
    // The time is looked at first: once it is up, insist without a further look.
    if (clock.now() - start >= kFrontGiveUp) {
      const bool posted = main.post([&shell] {
        auto insisted = shell.activate_app(true);
        if (!insisted) logging::warn(kLogTarget, "App nicht nach vorn geholt: {}", insisted.error());
      });
      if (!posted) logging::warn(kLogTarget, "App nicht nach vorn geholt: {}", kLoopEndedText);
      return;
    }
    if (shell.is_app_active()) return;
    clock.sleep_for(kFrontPollInterval);
  }
}

}  // namespace

bool is_regular(std::string_view label) {
  for (std::string_view regular : kRegular) {
    if (label == regular) return true;
  }
  return false;
}

WindowOptions editor_options() {
  WindowOptions options = regular_window("Dornak", 1100, 720);
  options.min_size = geometry::Size{560, 360};
  return options;
}

WindowOptions welcome_options() {
  WindowOptions options = regular_window("Willkommen bei Dornak", 520, 500);
  options.resizable = false;
  options.minimizable = false;
  options.maximizable = false;
  return options;
}

WindowOptions settings_options(const std::optional<std::string>& tab) {
  WindowOptions options = regular_window("Einstellungen", 820, 580);
  options.resizable = false;
  options.minimizable = false;
  if (tab) options.query = "tab=" + *tab;
  return options;
}

WindowOptions permission_options() {
  WindowOptions options = regular_window("Bildschirmaufnahme erlauben", 460, 360);
  options.resizable = false;
  options.minimizable = false;
  return options;
}

std::string pin_label(std::uint32_t shot_id) { return fmt::format("{}{}", kPinPrefix, shot_id); }

Result<std::string> show_editor(const App& app, bool always_on_top) {
  if (auto built = ensure(app, kEditor, editor_options()); !built) return fail(built.error());
  shell::Shell& shell = app.shell();
  auto on_top = set(app, [&shell, always_on_top] { return shell.set_always_on_top(kEditor, always_on_top); });
  if (!on_top) return fail(on_top.error());
  if (auto presented = present(app, kEditor); !presented) return fail(presented.error());
  return std::string(kEditor);
}

Result<void> show_welcome(const App& app) {
  if (auto built = ensure(app, kWelcome, welcome_options()); !built) return built;
  return present(app, kWelcome);
}

Result<void> show_permission(const App& app) {
  if (auto built = ensure(app, kPermission, permission_options()); !built) return built;
  return present(app, kPermission);
}

Result<void> show_settings(const App& app, const std::optional<std::string>& tab) {
  if (tab && exists(app, kSettings)) {
    if (auto sent = app.shell().emit_to(kSettings, kSettingsTabEvent, json::Json(*tab)); !sent) return sent;
  }
  // Built only when missing, so an open window keeps its page and took the tab by the event.
  if (auto built = ensure(app, kSettings, settings_options(tab)); !built) return built;
  return present(app, kSettings);
}

Result<void> present(const App& app, std::string_view label) {
  shell::Shell& shell = app.shell();
  const std::string name(label);
  auto regular = set(app, [&shell]() -> Result<void> {
    shell.set_activation_policy(shell::ActivationPolicy::Regular);
    return {};
  });
  if (!regular) return regular;
  if (auto r = set(app, [&shell, name] { return shell.unminimize(name); }); !r) return r;
  if (auto r = set(app, [&shell, name] { return shell.show(name); }); !r) return r;
  if (auto r = set(app, [&shell, name] { return shell.focus(name); }); !r) return r;
  bring_app_to_front(app);
  return {};
}

void bring_app_to_front(const App& app) {
  shell::Shell& shell = app.shell();
  MainThread& main = app.main_thread();
  auto started = spawn_task(kLogTarget, [&shell, &main] { bring_to_front(shell, main); }, {&front_threads()});
  if (!started) logging::warn(kLogTarget, "App nicht nach vorn geholt: {}", started.error());
}

bool wait_for_bring_to_front(std::chrono::milliseconds limit) { return front_threads().wait_for(limit); }

Result<void> update_dock(const App& app, std::optional<std::string_view> closing) {
  shell::Shell& shell = app.shell();
  auto labels = ask<std::vector<std::string>>(app, [&shell] { return shell.labels(); });
  bool visible = false;
  if (labels) {
    for (const std::string& label : *labels) {
      if ((closing && label == *closing) || !is_regular(label)) continue;
      // A window that cannot be asked counts as hidden.
      auto shown = ask<bool>(app, [&shell, &label] { return shell.is_visible(label); });
      if (shown && *shown) {
        visible = true;
        break;
      }
    }
  }
  const auto policy = visible ? shell::ActivationPolicy::Regular : shell::ActivationPolicy::Accessory;
  return set(app, [&shell, policy]() -> Result<void> {
    shell.set_activation_policy(policy);
    return {};
  });
}

void close_overlays(const App& app) {
  shell::Shell& shell = app.shell();
  auto labels = app.main_thread().call([&shell] { return shell.labels(); });
  if (!labels) return;
  for (const std::string& label : *labels) {
    // Refused only once the loop has ended: the shell then ends every window itself.
    if (!label.starts_with(kOverlayPrefix)) continue;
    if (!queue_destroy(app, label)) return;
  }
}

void close_recording(const App& app) {
  for (std::string_view label : {kRecordingFrame, kRecordingBar}) {
    if (!exists(app, label)) continue;
    if (!queue_destroy(app, std::string(label))) return;  // as in `close_overlays`
  }
}

Result<void> open_pin(const App& app, std::uint32_t shot_id, const capture::Rect& rect) {
  const std::string label = pin_label(shot_id);
  const WindowOptions options = pin_options(rect);
  shell::Shell& shell = app.shell();
  return ask<void>(app, [&] { return shell.create_window(label, options); });
}

Result<void> raise_above_menu_bar(const App& app, std::string_view label) {
  shell::Shell* shell = &app.shell();
  // Raising fails only for a window that is gone by the time the task runs: its overlay has
  // ended meanwhile, and there is nothing left to raise.
  const bool posted =
      app.main_thread().post([shell, name = std::string(label)] { (void)shell->raise_above_all(name); });
  if (!posted) return fail(std::string(kLoopEndedText));
  return {};
}

}  // namespace dornak::windows
