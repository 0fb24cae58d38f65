// The one entry of every trigger, background jobs, the screen-access gate and the table of
// operations.
#include <cstdlib>
#include <exception>
#include <mutex>

#include "actions/actions.h"
#include "actions/dispatch.h"
#include "actions/overlay.h"
#include "actions/recording.h"
#include "capture/capture.h"
#include "core/log.h"
#include "core/tasks.h"
#include "settings/settings.h"
#include "t3code/t3code.h"
#include "windows/windows.h"

namespace dornak::actions {
namespace {

constexpr std::string_view kNoStateText = "Der Aufnahmezustand ist nicht eingerichtet";

// The jobs started and not yet ended, so that the exit can wait for them.
TaskGroup& jobs() {
  // Never destroyed: a job that outlives `main` still finds it.
  static TaskGroup* instance = new TaskGroup;
  return *instance;
}

void report_failure(const std::shared_ptr<Services>& services, const std::string& text) {
  logging::error(kLogTarget, "{}", text);
  if (services && services->notifier) services->notifier->show(std::string(kFailedTitle), text);
}

// While a selection overlay is open it has the screen and the keyboard: what would capture the
// screen (the overlay with it), open a window beneath it or start a recording of it is dropped
// without a trace, as a second overlay request is. Stopping a running recording and cancelling a
// prepared one still work.
bool waits_for_the_overlay(const shell::App& app, Action action) {
  switch (action) {
    case Action::RecordCancel: return false;
    case Action::RecordArea:
    case Action::RecordFullscreen: {
      auto found = session(app);
      const bool running = found && (*found)->recording.with([](const std::optional<RecordingState>& state) {
        return recording_phase(state) == RecordingPhase::Running;
      });
      if (running) return false;
      break;
    }
    default: break;
  }
  return overlay_open(app);
}

settings::Settings current_settings(const shell::App& app) {
  if (auto store = app.managed<settings::Store>()) return store->get();
  return {};
}

}  // namespace

void manage_state(const shell::App& app, std::shared_ptr<Services> services) {
  manage_session(app.state());
  manage_services(app.state(), std::move(services));
}

void manage_session(ManagedState& state) { state.manage(std::make_shared<Session>()); }

void manage_services(ManagedState& state, std::shared_ptr<Services> services) { state.manage(std::move(services)); }

Result<std::shared_ptr<Session>> session(const shell::App& app) {
  if (auto value = app.managed<Session>()) return value;
  return fail(std::string(kNoStateText));
}

Result<std::shared_ptr<Services>> services(const shell::App& app) {
  if (auto value = app.managed<Services>()) return value;
  // One thread builds them; the others wait and then find them.
  static std::mutex building;
  std::lock_guard lock(building);
  if (auto value = app.managed<Services>()) return value;
  auto built = desktop_services(app);
  if (!built) return fail(built.error());
  app.state().manage(*built);
  return app.managed<Services>();
}

void in_background(const shell::App& app, Job job) {
  // The thread owns the services it reports through, so they outlive it whatever happens to the
  // managed state meanwhile.
  auto reporter = app.managed<Services>();
  auto run = [reporter, job = std::move(job)]() mutable {
    // An exception is a failure of the job like any other: reported, not only logged.
    std::optional<std::string> failure;
    try {
      if (auto outcome = job(); !outcome) failure = outcome.error();
    } catch (const std::exception& e) {
      failure = e.what();
    } catch (...) {
      failure = std::string(capture::kUnknownFailure);
    }
    // What the job holds goes before the report, and before the job counts as ended.
    job = nullptr;
    if (failure) report_failure(reporter, *failure);
  };
  auto started = spawn_task(kLogTarget, std::move(run), {&jobs()});
  if (!started) report_failure(reporter, started.error());
}

bool wait_for_jobs(std::chrono::milliseconds limit) { return jobs().wait_for(limit); }

void settle_jobs_at_exit(std::chrono::milliseconds limit) {
  if (wait_for_jobs(limit)) return;
  logging::warn(kLogTarget, "Eine Aufnahme lief beim Beenden noch; Dornak endet ohne sie");
  std::_Exit(EXIT_SUCCESS);
}

bool has_screen_access(const Services& services) {
  if (services.permissions && services.permissions->has_screen_access()) return true;
  if (!services.source) return false;
  // The probe's error only means no access; it is not reported.
  return capture::Capture(*services.source).shareable_content().has_value();
}

Job with_screen_access(const shell::App& app, Job job) {
  return [app, job = std::move(job)]() -> Result<void> {
    auto found = services(app);
    if (!found) return fail(found.error());
    const auto& services = **found;
    if (has_screen_access(services)) return job();
    if (services.permissions) services.permissions->request_screen_access();
    if (auto shown = windows::show_permission(app); !shown) return fail(shown.error());
    return {};
  };
}

Operations default_operations() {
  Operations ops;
  ops.capture_fullscreen = capture_fullscreen;
  ops.start_overlay = start_overlay;
  ops.repeat_area = repeat_area;
  ops.capture_active_window = capture_active_window;
  ops.toggle_recording = toggle_recording;
  ops.cancel_recording = cancel_recording;
  ops.load_clipboard = load_clipboard;
  ops.pick_and_open_file = pick_and_open_file;
  ops.show_editor = windows::show_editor;
  ops.show_settings = windows::show_settings;
  ops.background = in_background;
  ops.spawn = [](std::function<void()> body) {
    if (auto started = spawn_task(kLogTarget, std::move(body)); !started)
      logging::error(kLogTarget, "{}", started.error());
  };
  ops.deliver = deliver;
  ops.recognize = recognize_to_clipboard;
  ops.prepare_recording = prepare_recording;
  ops.paste_t3 = [](const shell::App& app, const imaging::Image& image, double scale) -> Result<void> {
    auto found = services(app);
    if (!found) return fail(found.error());
    const Services& s = **found;
    return t3code::paste_image(app, {*s.clipboard, *s.source, *s.notifier}, image, scale);
  };
  return ops;
}

std::shared_ptr<const Operations> operations(const shell::App& app) {
  if (auto managed = app.managed<Operations>()) return managed;
  static const auto defaults = std::make_shared<const Operations>(default_operations());
  return defaults;
}

void run_with(const Operations& ops, const shell::App& app, Action action) {
  const auto gated = [&](Operations::Flow flow) {
    ops.background(app, with_screen_access(app, [app, flow = std::move(flow)] { return flow(app); }));
  };
  const auto overlay = [&](OverlayMode mode) {
    ops.background(app, with_screen_access(app, [app, start = ops.start_overlay, mode] { return start(app, mode); }));
  };
  const auto ungated = [&](Operations::Flow flow) {
    ops.background(app, [app, flow = std::move(flow)] { return flow(app); });
  };
  const auto log_failure = [](const Result<void>& shown) {
    if (!shown) logging::error(kLogTarget, "{}", shown.error());
  };

  if (waits_for_the_overlay(app, action)) return;
  switch (action) {
    case Action::CaptureFullscreen: return gated(ops.capture_fullscreen);
    case Action::CaptureArea: return overlay(OverlayMode::Area);
    case Action::CaptureAreaT3: return overlay(OverlayMode::T3);
    case Action::CaptureRepeatArea: return gated(ops.repeat_area);
    case Action::CaptureAnyWindow: return overlay(OverlayMode::Window);
    case Action::CaptureActiveWindow: return gated(ops.capture_active_window);
    case Action::RecognizeText: return overlay(OverlayMode::Ocr);
    case Action::RecordArea: return ops.toggle_recording(app, false);
    case Action::RecordFullscreen: return ops.toggle_recording(app, true);
    case Action::RecordCancel: return ungated(ops.cancel_recording);
    case Action::LoadClipboard: return ungated(ops.load_clipboard);
    case Action::OpenFile: return ungated(ops.pick_and_open_file);
    case Action::ShowApp: {
      auto shown = ops.show_editor(app, current_settings(app).always_on_top);
      return log_failure(shown ? Result<void>{} : Result<void>(fail(shown.error())));
    }
    case Action::Settings: return log_failure(ops.show_settings(app, std::nullopt));
    case Action::Updates: return log_failure(ops.show_settings(app, std::string("updates")));
  }
}

void run(const shell::App& app, Action action) { run_with(*operations(app), app, action); }

}  // namespace dornak::actions
