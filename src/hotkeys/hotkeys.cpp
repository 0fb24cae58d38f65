// Binding the settings' hot keys to actions and registering them with the service.
#include "hotkeys/hotkeys.h"

#include <fmt/format.h>

#include <mutex>

#include "actions/actions.h"
#include "core/ascii.h"
#include "core/log.h"
#include "hotkeys/x11_service.h"

namespace dornak::hotkeys {
namespace {

// The service and what was applied last, in the managed state.
struct Registry {
  // Guards the fields below. It is not recursive, and apply and install both take it, so callers
  // let go of it before calling either; the calls into the service run without it too.
  mutable std::mutex mutex;
  bool installed = false;  // install or start ran (maybe with no service)
  std::shared_ptr<Service> service;
  Runner runner;
  std::optional<settings::Hotkeys> last;
  bool suspended = false;
};

std::shared_ptr<Registry> registry(const shell::App& app) {
  if (auto existing = app.managed<Registry>()) return existing;
  app.state().manage(std::make_shared<Registry>());  // a racing second registration keeps the first
  // Read back instead of returning the object made above, so that all callers end up sharing one
  // mutex and one service.
  return app.managed<Registry>();
}

// A failure is only logged: apply goes on to register, and suspend still counts as done.
void unregister_all(Service& service) {
  if (auto done = service.unregister_all(); !done) {
    logging::warn(kLogTarget, fmt::runtime(kUnregisterFailedText), done.error());
  }
}

}  // namespace

std::vector<Binding> bindings(const settings::Hotkeys& hotkeys) {
  using actions::Action;
  const std::pair<const std::optional<std::string>*, Action> table[] = {
      {&hotkeys.fullscreen, Action::CaptureFullscreen},
      {&hotkeys.area, Action::CaptureArea},
      {&hotkeys.t3_area, Action::CaptureAreaT3},
      {&hotkeys.repeat_area, Action::CaptureRepeatArea},
      {&hotkeys.any_window, Action::CaptureAnyWindow},
      {&hotkeys.active_window, Action::CaptureActiveWindow},
      {&hotkeys.ocr, Action::RecognizeText},
      {&hotkeys.record, Action::RecordArea},
      {&hotkeys.record_fullscreen, Action::RecordFullscreen},
      {&hotkeys.show_app, Action::ShowApp},
  };
  std::vector<Binding> out;
  for (const auto& [field, action] : table) {
    // Only an unset field is left out; an empty string counts as set and goes on to the service,
    // whose parser refuses it. With the default settings six of the ten fields remain.
    if (*field) out.push_back({action, **field});
  }
  return out;
}

void install(const shell::App& app, std::shared_ptr<Service> service, Runner runner) {
  auto reg = registry(app);
  std::lock_guard lock(reg->mutex);
  // Set even for a null service, which keeps apply from trying to open X11 again on every call.
  reg->installed = true;
  reg->service = std::move(service);
  reg->runner = runner ? std::move(runner) : Runner(actions::run);
}

Result<void> start(const shell::App& app) {
  auto service = X11Service::open(app.main_thread());
  if (!service) return fail(service.error());
  install(app, std::shared_ptr<Service>(std::move(*service)));
  return {};
}

std::vector<std::string> apply(const shell::App& app, const settings::Hotkeys& hotkeys) {
  auto reg = registry(app);
  std::string no_service(kNoServiceText);
  bool installed = false;
  {
    std::lock_guard lock(reg->mutex);
    installed = reg->installed;
  }
  // The first apply starts the X11 service unless one was installed.
  if (!installed) {
    if (auto started = start(app); !started) {
      install(app, nullptr);
      no_service = started.error();
    }
  }
  std::shared_ptr<Service> service;
  Runner runner;
  {
    std::lock_guard lock(reg->mutex);
    service = reg->service;
    runner = reg->runner;
    reg->last = hotkeys;
    reg->suspended = false;
  }
  std::vector<std::string> failures;
  if (!service) {
    for (const Binding& binding : bindings(hotkeys)) {
      failures.push_back(fmt::format("{}: {}", ascii::escape_controls(binding.accelerator), no_service));
    }
    return failures;
  }
  // The old set goes first, or an accelerator moved from one action to another would be refused as
  // already registered.
  unregister_all(*service);
  for (const Binding& binding : bindings(hotkeys)) {
    // The handler outlives this call, so it holds copies of app, runner and action. A key stroke
    // arrives as Pressed and later Released; acting on the first alone starts the action once.
    auto registered =
        service->register_shortcut(binding.accelerator, [app, runner, action = binding.action](const KeyEvent& event) {
          if (event.state == KeyState::Pressed) runner(app, action);
        });
    // The combination as the settings hold it, which may carry any character: shown on one line.
    if (!registered) {
      failures.push_back(fmt::format("{}: {}", ascii::escape_controls(binding.accelerator), registered.error()));
    }
  }
  return failures;
}

void suspend(const shell::App& app) {
  auto reg = registry(app);
  std::shared_ptr<Service> service;
  {
    std::lock_guard lock(reg->mutex);
    service = reg->service;
    // Cleared by the next apply, which is how resume_if_suspended can tell that the hot keys are
    // back already.
    reg->suspended = true;
  }
  if (service) unregister_all(*service);
}

void resume_if_suspended(const shell::App& app) {
  auto reg = registry(app);
  {
    // The lock ends with this block because resume reaches apply, which takes it again.
    std::lock_guard lock(reg->mutex);
    if (!reg->suspended) return;
  }
  for (const std::string& failure : resume(app)) logging::warn(kLogTarget, "Kürzel nicht verfügbar: {}", failure);
}

std::vector<std::string> resume(const shell::App& app) {
  // The stored settings come first, so a change saved during the suspension takes effect here; the
  // last applied set would bring back the old keys.
  if (auto store = app.managed<settings::Store>()) return apply(app, store->get().hotkeys);
  if (auto last = last_applied(app)) return apply(app, *last);
  return {};
}

std::optional<settings::Hotkeys> last_applied(const shell::App& app) {
  auto reg = registry(app);
  std::lock_guard lock(reg->mutex);
  return reg->last;
}

}  // namespace dornak::hotkeys
