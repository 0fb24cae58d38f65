// The recording flow: prepare (frame and bar), begin, stop and cancel, the elapsed time in the
// status bar, and the end of a recording when the program goes away.
//
// The state lives in `Session::recording`; every operation acts only on the state it finds under
// the lock and never holds the lock across the engine, a window, the status bar or a notification.
// A begin marks the state as starting before it calls the engine, so a second start finds it
// taken, and it checks afterwards, by its attempt number, whether the state is still its own: a
// start that was cancelled or replaced meanwhile is stopped again and its file removed. A recording
// that fails while it runs (a full disk, a display that went away) ends at that moment through the
// engine's failure hook, which takes it out of the state; what the engine kept of the film is
// named in the failure.
#include "actions/recording.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>

#include "actions/actions.h"
#include "capture/capture.h"
#include "core/log.h"
#include "core/tasks.h"
#include "core/utf8.h"
#include "files/files.h"
#include "settings/settings.h"
#include "windows/floating.h"
#include "windows/windows.h"

namespace dornak::actions {
namespace {

using RecordingClock = Clock;

constexpr std::string_view kNoBackendText = "Keine Bildschirmaufnahme eingerichtet";
// The failure hook ran, but the engine's stop reported none.
constexpr std::string_view kRecordingEndedText = "Die Bildschirmaufnahme wurde unerwartet beendet";

// Attempts are numbered from 1; 0 is nobody.
std::atomic<std::uint64_t> last_attempt{0};
// The attempt whose timer may write the status-bar title.
std::atomic<std::uint64_t> title_owner{0};

// Begins and stops under way, and running timers, so the exit can wait until they are done.
struct Activity {
  std::mutex mutex;
  std::condition_variable changed;
  int busy = 0;    // begins and stops
  int timers = 0;  // timer threads
  int films = 0;   // films taken out of the state and not yet finished and marked (FilmInHand)
  bool ending = false;
};

Activity& activity() {
  // Never destroyed: a thread that outlives `main` still finds it.
  static Activity* instance = new Activity;
  return *instance;
}

// The engine's clock, which the waits of this flow run on too (the tests' is virtual); none
// while no recording backend is set up.
const RecordingClock* engine_clock(const shell::App& app) {
  auto found = services(app);
  if (!found || !(*found)->recording_backend) return nullptr;
  return &(*found)->recording_backend->clock();
}

// Counts a begin, stop or exit for its whole run, also as a thread of the engine's clock.
class Busy {
 public:
  explicit Busy(const shell::App& app) : clock_(engine_clock(app)) {
    if (clock_) clock_->thread_begins();
    std::lock_guard lock(activity().mutex);
    ++activity().busy;
  }
  ~Busy() {
    {
      std::lock_guard lock(activity().mutex);
      --activity().busy;
    }
    activity().changed.notify_all();
    if (clock_) clock_->thread_ends();
  }
  Busy(const Busy&) = delete;
  Busy& operator=(const Busy&) = delete;
  const RecordingClock& clock() const { return clock_ ? *clock_ : monotonic_clock(); }

 private:
  const RecordingClock* clock_;
};

RecordingHooks hooks(const shell::App& app) {
  RecordingHooks hooks;
  if (auto managed = app.managed<RecordingHooks>()) hooks = *managed;
  if (!hooks.refresh_menu) hooks.refresh_menu = [](const shell::App&) -> Result<void> { return {}; };
  if (!hooks.show_time) hooks.show_time = [](const shell::App&, std::optional<std::chrono::duration<double>>) {};
  if (!hooks.reveal) hooks.reveal = [](const std::filesystem::path& path) { files::reveal(path); };
  if (!hooks.display_under_cursor) {
    hooks.display_under_cursor = [](const shell::App& on) -> Result<RecordingHooks::Display> {
      auto found = services(on);
      if (!found) return fail(found.error());
      if (!(*found)->source) return fail(std::string(kNoBackendText));
      auto display = capture::Capture(*(*found)->source).display_info_under_cursor();
      if (!display) return fail(display.error().text());
      return RecordingHooks::Display{display->id, display->frame};
    };
  }
  return hooks;
}

std::optional<std::string> save_folder_setting(const shell::App& app) {
  if (auto store = app.managed<settings::Store>()) return store->get().save_folder;
  return std::nullopt;
}

// Runs a window operation on the main thread and waits for it.
Result<void> on_main(const shell::App& app, const std::function<Result<void>()>& operation) {
  auto answer = app.main_thread().call(operation);
  if (!answer) return fail(answer.error());
  return *answer;
}

void remove_quietly(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

template <class T>
const T* state_as(const std::optional<RecordingState>& state) {
  return state ? std::get_if<T>(&*state) : nullptr;
}

bool is_attempt(const std::optional<RecordingState>& state, std::uint64_t attempt) {
  if (const auto* starting = state_as<RecordingStarting>(state)) return starting->attempt == attempt;
  return false;
}

// Closes frame and bar and lets the status-bar menu follow; the menu's failure is the result.
Result<void> close_windows_and_refresh(const shell::App& app, const RecordingHooks& hooks) {
  windows::close_recording(app);
  return hooks.refresh_menu(app);
}

// The status-bar title of recording `attempt`, every half second while it runs; cleared at its
// end unless a later recording has taken the title over.
void start_timer(const shell::App& app, std::shared_ptr<Session> session, std::uint64_t attempt,
                 std::shared_ptr<capture::RecordingBackend> backend, const RecordingHooks& hooks) {
  title_owner = attempt;
  const RecordingClock& clock = backend->clock();
  {
    std::lock_guard lock(activity().mutex);
    ++activity().timers;
  }
  clock.thread_begins();
  auto timer = [app, session, attempt, backend, show = hooks.show_time] {
    const RecordingClock& ticks = backend->clock();
    for (;;) {
      auto elapsed = session->recording.with([attempt](const std::optional<RecordingState>& state) {
        const auto* running = state_as<RecordingRunning>(state);
        return running && running->attempt == attempt ? std::optional(running->elapsed()) : std::nullopt;
      });
      if (!elapsed) break;
      if (title_owner == attempt) show(app, std::chrono::duration<double>(*elapsed));
      std::unique_lock lock(activity().mutex);
      ticks.wait_until(activity().changed, lock, ticks.now() + kTitleInterval, [] { return activity().ending; });
      if (activity().ending) break;
    }
    std::uint64_t mine = attempt;
    if (title_owner.compare_exchange_strong(mine, 0)) show(app, std::nullopt);
    {
      std::lock_guard lock(activity().mutex);
      --activity().timers;
    }
    activity().changed.notify_all();
    ticks.thread_ends();
  };
  if (auto started = spawn_task(kLogTarget, std::move(timer)); !started) {
    clock.thread_ends();
    {
      std::lock_guard lock(activity().mutex);
      --activity().timers;
    }
    logging::warn(kLogTarget, "Laufzeit nicht angezeigt: {}", started.error());
  }
}

// Marks the finished file; a failure is the result.
Result<void> mark(const std::filesystem::path& path) {
  if (auto marked = files::mark_as_screen_capture(path); !marked) {
    return fail(fmt::format("{}: {}", path.string(), marked.error().message()));
  }
  return {};
}

std::string shown_name(const std::filesystem::path& path) { return utf8::make_valid(path.filename().string()); }

// A recording whose engine failed: what it kept of the film (its whole fragments) is marked and
// named in the failure; a file without a film in it is removed.
tl::unexpected<std::string> failed_film(const capture::CaptureError& error, const std::filesystem::path& path) {
  // An engine that did not answer in time may still be writing: its file is left alone.
  if (error.kind() == capture::CaptureError::Kind::Timeout) return fail(error.text());
  std::error_code ec;
  const bool kept = std::filesystem::is_regular_file(path, ec) && std::filesystem::file_size(path, ec) > 0 && !ec;
  if (!kept) {
    remove_quietly(path);
    return fail(fmt::format("{}. Es wurde nichts gesichert.", error.text()));
  }
  if (auto marked = mark(path); !marked) logging::warn(kLogTarget, "{}", marked.error());
  return fail(fmt::format("{}. Gesichert ist, was bis dahin aufgenommen war: {}", error.text(), shown_name(path)));
}

// A film that a stop, an end after a failure or the exit has taken out of the state, until its
// engine has finished it and its file is marked: an end without the display waits for these.
class FilmInHand {
 public:
  FilmInHand() {
    std::lock_guard lock(activity().mutex);
    ++activity().films;
  }
  ~FilmInHand() {
    {
      std::lock_guard lock(activity().mutex);
      --activity().films;
    }
    activity().changed.notify_all();
  }
  FilmInHand(const FilmInHand&) = delete;
  FilmInHand& operator=(const FilmInHand&) = delete;
};

// The engine's stop and what follows for the file: marked when whole or kept in part, removed
// when it holds nothing.
Result<void> finish_film(capture::Recording recording, const std::filesystem::path& path) {
  auto stopped = std::move(recording).stop();
  if (!stopped) return failed_film(stopped.error(), path);
  return mark(path);
}

// The end of a recording that failed while it ran, taken out of the state at the failure: the
// film first, then the windows and the menu; the failure is the result.
Result<void> end_failed_recording(const shell::App& app, RecordingRunning running,
                                  std::shared_ptr<FilmInHand> in_hand) {
  Busy busy(app);
  auto finished = finish_film(std::move(running.recording), running.path);
  in_hand.reset();
  const RecordingHooks flow = hooks(app);
  if (auto closed = close_windows_and_refresh(app, flow); !closed) {
    logging::warn(kLogTarget, "Menü nicht aktualisiert: {}", closed.error());
  }
  if (finished) return fail(std::string(kRecordingEndedText));
  return finished;
}

}  // namespace

RecordingGeometry recording_geometry(const capture::Rect& display, const capture::Rect& area) {
  const double gx = display.x + area.x;
  const double gy = display.y + area.y;
  const double right = display.x + display.width;
  const double bottom = display.y + display.height;

  const double left = std::max(gx - kFrameMargin, display.x);
  const double top = std::max(gy - kFrameMargin, display.y);
  const double frame_right = std::min(gx + area.width + kFrameMargin, right);
  const double frame_bottom = std::min(gy + area.height + kFrameMargin, bottom);

  // The right limit first: on a display narrower than the bar the left edge wins.
  const double centred = gx + (area.width - kBarWidth) / 2;
  const double x = std::max(std::min(centred, right - kBarWidth), display.x);
  double y = 0;
  if (gy + area.height + 16 + kBarHeight <= bottom) {
    y = gy + area.height + 16;
  } else if (gy - 64 >= display.y) {
    y = gy - 64;
  } else {
    y = gy + area.height - 60;
  }
  return {{left, top, frame_right - left, frame_bottom - top}, {x, y, kBarWidth, kBarHeight}};
}

capture::Rect prepared_cutout(const capture::Rect& frame, const capture::Rect& area) {
  const auto inset = [](double room) { return std::max(0.0, kFrameMargin - room); };
  const double left = inset(area.x - frame.x);
  const double top = inset(area.y - frame.y);
  const double right = inset(frame.x + frame.width - (area.x + area.width));
  const double bottom = inset(frame.y + frame.height - (area.y + area.height));
  return {area.x - frame.x + left, area.y - frame.y + top, std::max(0.0, area.width - left - right),
          std::max(0.0, area.height - top - bottom)};
}

capture::Rect running_cutout(const capture::Rect& frame, const capture::Rect& area) {
  return geometry::to_local(area, frame);
}

void toggle_recording(const shell::App& app, bool fullscreen) {
  auto found = session(app);
  if (!found) {
    logging::error(kLogTarget, "{}", found.error());
    return;
  }
  enum class Seen { None, Prepared, Starting, Running };
  const Seen seen = (*found)->recording.with([](const std::optional<RecordingState>& state) {
    if (!state) return Seen::None;
    if (std::holds_alternative<RecordingPrepared>(*state)) return Seen::Prepared;
    if (std::holds_alternative<RecordingStarting>(*state)) return Seen::Starting;
    return Seen::Running;
  });
  switch (seen) {
    case Seen::None:
      if (fullscreen) {
        in_background(app, with_screen_access(app, [app] { return prepare_fullscreen_recording(app); }));
      } else {
        in_background(app, with_screen_access(app, [app] { return start_overlay(app, OverlayMode::Record); }));
      }
      return;
    case Seen::Prepared: in_background(app, [app] { return begin_recording(app); }); return;
    case Seen::Starting:
      // The engine is starting this recording already; a second start would make a second stream.
      return;
    case Seen::Running: in_background(app, [app] { return stop_recording(app); }); return;
  }
}

Result<void> prepare_recording(const shell::App& app, std::uint32_t display_id, const capture::Rect& display_frame,
                               const capture::Rect& area) {
  auto found = session(app);
  if (!found) return fail(found.error());
  const RecordingGeometry geometry = recording_geometry(display_frame, area);
  const capture::Rect global_area = geometry::to_global(area, display_frame);
  (*found)->recording.set(RecordingPrepared{area, display_id, running_cutout(geometry.frame, global_area)});

  const RecordingHooks flow = hooks(app);
  // Frame and bar of an earlier preparation give way to the new ones (their destruction is
  // queued before the new windows are built).
  windows::close_recording(app);
  shell::Shell& shell = app.shell();
  if (auto built =
          on_main(app,
                  [&] {
                    return shell.create_window(
                        std::string(windows::kRecordingFrame),
                        windows::recording_frame_options(geometry.frame, prepared_cutout(geometry.frame, global_area)));
                  });
      !built) {
    return built;
  }
  if (auto built = on_main(app,
                           [&]() -> Result<void> {
                             auto created = shell.create_window(std::string(windows::kRecordingBar),
                                                                windows::recording_bar_options(geometry.bar));
                             if (!created) return created;
                             return shell.focus(windows::kRecordingBar);
                           });
      !built) {
    return built;
  }
  return flow.refresh_menu(app);
}

Result<void> prepare_fullscreen_recording(const shell::App& app) {
  auto display = hooks(app).display_under_cursor(app);
  if (!display) return fail(display.error());
  const capture::Rect& frame = display->frame;
  return prepare_recording(app, display->id, frame, capture::Rect{0, 0, frame.width, frame.height});
}

Result<void> begin_recording(const shell::App& app) {
  Busy busy(app);
  auto found = session(app);
  if (!found) return fail(found.error());
  const std::shared_ptr<Session> state = *found;
  const std::uint64_t attempt = ++last_attempt;
  const auto prepared = state->recording.with([attempt](std::optional<RecordingState>& current) {
    std::optional<RecordingPrepared> taken;
    if (const auto* p = state_as<RecordingPrepared>(current)) {
      taken = *p;
      current = RecordingStarting{p->area, p->display_id, attempt};
    }
    return taken;
  });
  if (!prepared) return {};

  const RecordingHooks flow = hooks(app);
  // Back to prepared, when nothing else has happened to the state meanwhile.
  const auto unstart = [&] {
    state->recording.with([&](std::optional<RecordingState>& current) {
      if (is_attempt(current, attempt)) current = *prepared;
    });
  };

  auto services_found = services(app);
  if (!services_found || !(*services_found)->recording_backend) {
    unstart();
    return fail(services_found ? std::string(kNoBackendText) : services_found.error());
  }
  auto backend = (*services_found)->recording_backend;

  auto path = files::new_recording_path(files::save_folder(save_folder_setting(app)));
  if (!path) {
    unstart();
    return fail(path.error().message());
  }

  // A failure while the film runs ends the recording then, with its text; when it comes before the
  // state says running, the begin below ends it. `failed` is read and set under the state's lock.
  auto failed = std::make_shared<bool>(false);
  auto on_failure = [app, state, attempt, failed] {
    std::shared_ptr<FilmInHand> in_hand;
    auto running = state->recording.with([&](std::optional<RecordingState>& current) {
      std::shared_ptr<RecordingRunning> taken;
      *failed = true;
      auto* r = current ? std::get_if<RecordingRunning>(&*current) : nullptr;
      if (r && r->attempt == attempt) {
        in_hand = std::make_shared<FilmInHand>();
        taken = std::make_shared<RecordingRunning>(std::move(*r));
        current.reset();
      }
      return taken;
    });
    if (running) {
      in_background(app, [app, running, in_hand]() mutable {
        return end_failed_recording(app, std::move(*running), std::move(in_hand));
      });
    }
  };
  // What the frame showed inside the area goes before the first frame is grabbed.
  if (auto shaped =
          on_main(app, [&] { return app.shell().set_cutout(windows::kRecordingFrame, prepared->frame_cutout); });
      !shaped) {
    logging::warn(kLogTarget, "Rahmen der Aufnahme nicht angepasst: {}", shaped.error());
  }
  auto started = capture::start_recording_with(backend, prepared->display_id, prepared->area, *path, on_failure);
  if (!started) {
    remove_quietly(*path);
    const bool ours = state->recording.with([&](std::optional<RecordingState>& current) {
      if (!is_attempt(current, attempt)) return false;
      current.reset();
      return true;
    });
    // Called off meanwhile: the failure no longer matters to anybody.
    if (!ours) return {};
    if (auto closed = close_windows_and_refresh(app, flow); !closed) return closed;
    return fail(started.error().text());
  }

  std::optional<capture::Recording> late;
  std::optional<RecordingRunning> failed_already;
  state->recording.with([&](std::optional<RecordingState>& current) {
    RecordingRunning running{std::move(*started), *path, backend->clock().now(), &backend->clock(), attempt};
    if (!is_attempt(current, attempt)) {
      late.emplace(std::move(running.recording));
    } else if (*failed) {
      current.reset();
      failed_already.emplace(std::move(running));
    } else {
      current = std::move(running);
    }
  });
  if (late) {
    // Cancelled or replaced while the engine started: nobody wants this film.
    if (auto stopped = std::move(*late).stop(); !stopped) {
      logging::warn(kLogTarget, "Abgebrochene Aufnahme nicht beendet: {}", stopped.error().text());
    }
    remove_quietly(*path);
    return {};
  }

  if (failed_already) return end_failed_recording(app, std::move(*failed_already), std::make_shared<FilmInHand>());

  app.shell().emit(kRecordingStartedEvent, json::Json());
  if (auto refreshed = flow.refresh_menu(app); !refreshed) return refreshed;
  start_timer(app, state, attempt, backend, flow);
  return {};
}

Result<void> stop_recording(const shell::App& app) {
  Busy busy(app);
  auto found = session(app);
  if (!found) return fail(found.error());
  auto running = (*found)->recording.with([](std::optional<RecordingState>& current) {
    std::optional<RecordingRunning> taken;
    if (auto* r = current ? std::get_if<RecordingRunning>(&*current) : nullptr) {
      taken.emplace(std::move(*r));
      current.reset();
    }
    return taken;
  });
  if (!running) return {};

  const RecordingHooks flow = hooks(app);
  // The film matters more than the menu: a menu that cannot follow is only logged.
  if (auto closed = close_windows_and_refresh(app, flow); !closed) {
    logging::warn(kLogTarget, "Menü nicht aktualisiert: {}", closed.error());
  }
  Result<void> finished;
  {
    const FilmInHand in_hand;
    finished = finish_film(std::move(running->recording), running->path);
  }
  if (!finished) return finished;

  auto found_services = services(app);
  if (found_services && (*found_services)->notifier) {
    (*found_services)->notifier->show(std::string(kRecordingSavedTitle), shown_name(running->path));
  }
  flow.reveal(running->path);
  return {};
}

Result<void> cancel_recording(const shell::App& app) {
  auto found = session(app);
  if (!found) return fail(found.error());
  const bool dropped = (*found)->recording.with([](std::optional<RecordingState>& current) {
    if (state_as<RecordingPrepared>(current) || state_as<RecordingStarting>(current)) {
      current.reset();
      return true;
    }
    return false;
  });
  if (!dropped) return {};
  return close_windows_and_refresh(app, hooks(app));
}

void finish_recording_without_display(const shell::App& app) {
  std::optional<Busy> busy(std::in_place, app);
  const RecordingClock& clock = busy->clock();
  if (auto found = session(app)) {
    auto state = (*found)->recording.take();
    if (auto* running = state ? std::get_if<RecordingRunning>(&*state) : nullptr) {
      logging::info(kLogTarget, "Aufnahme wird ohne Anzeige abgeschlossen: {}", running->path.string());
      const FilmInHand in_hand;
      if (auto finished = finish_film(std::move(running->recording), running->path); !finished) {
        logging::error(kLogTarget, "{}", finished.error());
      }
    }
  }
  // A film that an ended recording is finishing already (its grabs failed with the display), up to
  // its mark.
  std::unique_lock lock(activity().mutex);
  clock.wait_until(activity().changed, lock, clock.now() + capture::kRecordingEndLimit,
                   [] { return activity().films == 0; });
  lock.unlock();
  busy.reset();
}

void finish_recording_for_exit(const shell::App& app) {
  using namespace std::chrono_literals;
  std::optional<Busy> busy(std::in_place, app);
  const RecordingClock& clock = busy->clock();
  if (auto found = session(app)) {
    auto state = (*found)->recording.take();
    if (state) windows::close_recording(app);
    if (auto* running = state ? std::get_if<RecordingRunning>(&*state) : nullptr) {
      logging::info(kLogTarget, "Aufnahme wird vor dem Beenden abgeschlossen: {}", running->path.string());
      Result<void> finished;
      {
        const FilmInHand in_hand;
        finished = finish_film(std::move(running->recording), running->path);
      }
      if (!finished) {
        logging::error(kLogTarget, "{}", finished.error());
      } else if (auto found_services = services(app); found_services && (*found_services)->notifier) {
        (*found_services)->notifier->show(std::string(kRecordingSavedTitle), shown_name(running->path));
      }
    }
  }
  // A begin or stop under way ends by itself: a start called off above stops its stream and
  // removes the file, a stop finishes its film. Then the timers end.
  std::unique_lock lock(activity().mutex);
  clock.wait_until(activity().changed, lock, clock.now() + capture::kReplyLimit + capture::kRecordingEndLimit,
                   [] { return activity().busy <= 1; });
  activity().ending = true;
  activity().changed.notify_all();
  clock.touched();
  clock.wait_until(activity().changed, lock, clock.now() + 2s, [] { return activity().timers == 0; });
  activity().ending = false;
  lock.unlock();
  busy.reset();
}

}  // namespace dornak::actions
