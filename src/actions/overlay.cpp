// The selection overlay, native side: start, windows, the three page commands, the watchdog and
// the handling of the answer.
//
// Every overlay carries a generation number. Whatever acts on an overlay after letting go of its
// lock (a start adding a display, a start that failed, the stuck test, the watchdog) acts only if
// the registered overlay still has the generation it saw, so a slow start that was replaced never
// adds to the newer overlay nor ends it.
#include "actions/overlay.h"
#include "actions/dispatch.h"
#include "actions/recording.h"

#include <malloc.h>

#include <atomic>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "capture/capture.h"
#include "core/geometry.h"
#include "core/log.h"
#include "core/trace.h"
#include "settings/settings.h"
#include "shots/shots.h"
#include "windows/floating.h"
#include "windows/windows.h"

namespace dornak::actions {

namespace {

using std::chrono::steady_clock;

// Also the answer when the services hold no capture source.
constexpr std::string_view kNoShotsText = "Der Bildspeicher ist nicht eingerichtet";

// The names by which the page knows the modes. A new mode needs an entry here and a case in
// select_area().
constexpr std::array<json::Variant<OverlayMode>, 5> kModes{{
    {"area", OverlayMode::Area},
    {"window", OverlayMode::Window},
    {"ocr", OverlayMode::Ocr},
    {"record", OverlayMode::Record},
    {"t3", OverlayMode::T3},
}};

// Shared by the whole process, not kept per session. It is raised before use, so the first overlay
// gets 1 and 0 belongs to none.
std::atomic<std::uint64_t> g_generation{0};

// Null when no store has been set up; each caller checks for that.
std::shared_ptr<shots::Shots> shot_store(const shell::App& app) { return app.managed<shots::Shots>(); }

void remove_shots(const shell::App& app, const std::vector<std::uint32_t>& ids) {
  auto store = shot_store(app);
  if (!store || ids.empty()) return;
  for (std::uint32_t id : ids) store->remove(id);
  // The frozen images were the largest allocations of the process (60 MB each at 5K); the heap
  // would keep their pages otherwise.
  malloc_trim(0);
}

std::vector<std::uint32_t> shot_ids(const Overlay& overlay) {
  std::vector<std::uint32_t> ids;
  for (const auto& display : overlay.displays) ids.push_back(display.shot_id);
  return ids;
}

// The registered overlay, taken out when it has that generation.
std::optional<Overlay> take_if(Session& session, std::uint64_t generation) {
  // Comparing and taking out happen under one lock. Were they separate, a newer overlay could be
  // registered in between and be taken by mistake.
  return session.overlay.with([&](std::optional<Overlay>& overlay) -> std::optional<Overlay> {
    if (!overlay || overlay->generation != generation) return std::nullopt;
    return std::exchange(overlay, std::nullopt);
  });
}

// On the main thread: the overlay window of `display` ready for its page, unless the overlay of
// `generation` has ended meanwhile. A loaded window at the display's frame is armed again; one at
// another frame is built anew.
Result<void> open_window(const shell::App& app, Session& session, std::uint64_t generation,
                         const OverlayDisplay& display, bool keep_windows) {
  // The closure may hold references because the call waits for its result. There are two layers of
  // errors, the call to the main thread and the window work itself; and_then makes one of them.
  return app.main_thread()
      .call([&]() -> Result<void> {
        const bool current = session.overlay.with(
            [&](const std::optional<Overlay>& overlay) { return overlay && overlay->generation == generation; });
        // An overlay that has ended is no error here. Opening its window anyway would leave one on
        // screen that nobody closes.
        if (!current) return {};
        shell::Shell& shell = app.shell();
        const shell::WindowOptions options = windows::overlay_options(display.frame);
        // Kept windows are found by label. Position and size must both match, since a display may
        // have been moved or changed its resolution since the window was built.
        if (auto existing = shell.window_options(display.label)) {
          if (keep_windows && existing->position == options.position && existing->size == options.size) {
            // It exists and this is the main thread: hiding it has nothing to fail on.
            (void)shell.hide(display.label);
            // The window stays hidden after arming; overlay_ready() shows it once the page has
            // drawn the new image.
            return shell.emit_to(display.label, kOverlayArmEvent, arm_payload(display.label, display.shot_id));
          }
          // The label has to be free again before a window of that name can be created.
          if (auto gone = shell.destroy(display.label); !gone) return gone;
        }
        return shell.create_window(display.label, options);
      })
      .and_then([](Result<void> built) { return built; });
}

// Every overlay window closed: hidden and disarmed when they are kept, destroyed otherwise.
void close_windows(const shell::App& app) {
  const bool keep = operations(app)->keep_windows;
  // Window work belongs on the main thread. The call returns after the loop is through, so callers
  // may remove the images afterwards.
  auto closed = app.main_thread().call([&] {
    shell::Shell& shell = app.shell();
    for (const std::string& label : shell.labels()) {
      // Editor, thumbnail and other windows stay open.
      if (!label.starts_with(windows::kOverlayPrefix)) continue;
      if (keep) {
        // Failures are logged and the loop goes on, so one window that resists does not keep the
        // others on screen.
        if (auto hidden = shell.hide(label); !hidden) logging::warn(kLogTarget, "{}", hidden.error());
        // One of the shell's own labels, so the event finds its window; a page that missed it
        // is hidden and starts over with the next capture's arming.
        (void)shell.emit_to(label, kOverlayArmEvent, arm_payload(label, std::nullopt));
      } else if (auto gone = shell.destroy(label); !gone) {
        logging::warn(kLogTarget, "{}", gone.error());
      }
    }
  });
  // Reached when the main thread did not run the closure at all; errors of single windows were
  // logged inside it.
  if (!closed) logging::warn(kLogTarget, "Auswahlfenster ließen sich nicht schließen: {}", closed.error());
}

// The first `limit` characters of `text` (UTF-8), followed by "…" when there were more.
std::string shortened(const std::string& text, std::size_t limit) {
  // Counts the first bytes of characters, so a cut falls between two of them. With limit 2, "äöü"
  // is cut at byte 4, where the third character starts, and gives "äö…". A text of exactly the
  // limit comes back unchanged.
  std::size_t characters = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // In UTF-8 the bytes after a character's first one have the form 10xxxxxx.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // inside a character
    if (characters == limit) return text.substr(0, i) + "…";
    ++characters;
  }
  return text;
}

// Without services or a notifier the message is dropped; no caller depends on it being seen.
void notify(const shell::App& app, std::string_view title, const std::string& body) {
  auto found = services(app);
  if (found && (*found)->notifier) (*found)->notifier->show(std::string(title), body);
}

}  // namespace

// Serves both arming and disarming: with an id the page is to load that image, with null it is to
// let go of the one it has. The key is present in both cases.
json::Json arm_payload(std::string_view label, std::optional<std::uint32_t> shot_id) {
  json::Json out = json::Json::object();
  out["label"] = label;
  out["shotId"] = shot_id ? json::Json(*shot_id) : json::Json(nullptr);
  return out;
}

// Depends on the display's id alone, so the same display gets the same label in every overlay.
// That is how kept and prepared windows are found again.
std::string overlay_label(std::uint32_t display_id) {
  return std::string(windows::kOverlayPrefix) + std::to_string(display_id);
}

std::string_view mode_name(OverlayMode mode) { return json::enum_name(kModes, mode); }

json::Json to_json(const OverlayDisplay& display) {
  json::Json out = json::Json::object();
  out["displayId"] = display.display_id;
  out["shotId"] = display.shot_id;
  out["frame"] = capture::to_json(display.frame);
  out["scale"] = display.scale;
  return out;
}

// The keys are the same in every case: "windows" is an empty array outside window mode, and
// "pointer" is null on displays without the mouse.
json::Json to_json(const OverlayInfo& info) {
  json::Json out = json::Json::object();
  out["mode"] = mode_name(info.mode);
  out["display"] = to_json(info.display);
  json::Json windows = json::Json::array();
  for (const auto& window : info.windows) windows.push_back(capture::to_json(window));
  out["windows"] = std::move(windows);
  if (info.pointer) {
    json::Json pointer = json::Json::object();
    pointer["x"] = info.pointer->x;
    pointer["y"] = info.pointer->y;
    out["pointer"] = std::move(pointer);
  } else {
    out["pointer"] = nullptr;
  }
  return out;
}

// The kind is read first and decides which other field is required: "rect" for an area, "id" for a
// window, none for a cancel. Fields that do not belong to the kind keep their defaults.
json::Read<Selection> read_selection(const json::Node& node) {
  static constexpr std::array<json::Variant<Selection::Kind>, 3> kKinds{{
      {"area", Selection::Kind::Area},
      {"window", Selection::Kind::Window},
      {"cancel", Selection::Kind::Cancel},
  }};
  auto fields = json::Fields::of(node, "internally tagged enum Selection");
  if (!fields) return tl::unexpected(fields.error());
  auto kind = fields->required("kind", [](const json::Node& n) { return json::read_enum(n, kKinds); });
  if (!kind) return tl::unexpected(kind.error());
  Selection selection;
  selection.kind = *kind;
  switch (*kind) {
    case Selection::Kind::Area: {
      auto rect = fields->required("rect", capture::read_rect);
      if (!rect) return tl::unexpected(rect.error());
      selection.rect = *rect;
      break;
    }
    case Selection::Kind::Window: {
      auto id = fields->required("id", json::read_u32);
      if (!id) return tl::unexpected(id.error());
      selection.id = *id;
      break;
    }
    case Selection::Kind::Cancel: break;
  }
  return selection;
}

// Registers the overlay first and grabs afterwards, so a second start during a slow grab finds it
// and steps back. Then each display goes through the same steps: store the image, add it to the
// overlay, open the window. Errors before the registration just return; later ones go through
// give_up(), which also closes windows already opened and removes stored images.
Result<void> start_overlay(const shell::App& app, OverlayMode mode) {
  trace::mark("overlay-start");
  auto found_session = session(app);
  if (!found_session) return fail(found_session.error());
  auto found_services = services(app);
  if (!found_services) return fail(found_services.error());
  Session& sess = **found_session;
  const Services& svc = **found_services;
  const auto ops = operations(app);

  // Register a new overlay, or replace one that is stuck.
  const std::uint64_t generation = ++g_generation;
  const auto fresh = [&] { return Overlay{{}, {}, ops->clock->now(), mode, generation}; };
  for (;;) {
    // Declared inside the loop, so each round judges what is registered at that moment and not the
    // overlay of the round before.
    std::optional<std::pair<steady_clock::time_point, std::uint64_t>> existing;
    // Looking and registering share one lock, so of two starts at the same time only one can find
    // the place empty.
    sess.overlay.with([&](std::optional<Overlay>& overlay) {
      if (overlay) {
        existing.emplace(overlay->started, overlay->generation);
      } else {
        overlay = fresh();
      }
    });
    if (!existing) break;
    // Asked without holding the lock: is_stuck() waits for the main thread, which may itself be
    // waiting for this lock in overlay_info(). An overlay still in use wins, and this start ends
    // quietly as a success.
    if (!is_stuck(app, existing->first)) return {};
    logging::warn(kLogTarget, "{}", kStuckReplacedText);
    // The lock was released during the test, so the overlay may have been finished or replaced.
    // Only the one judged stuck is exchanged; otherwise the loop looks again.
    std::optional<Overlay> taken = sess.overlay.with([&](std::optional<Overlay>& overlay) -> std::optional<Overlay> {
      if (!overlay || overlay->generation != existing->second) return std::nullopt;
      return std::exchange(overlay, fresh());
    });
    if (taken) {
      // The old windows are closed before any new one is opened. Later this would close the new
      // overlay's windows too, as they share their labels.
      abort_overlay(app, taken);
      break;
    }
  }

  // Ends this start: this overlay is aborted if it is still the registered one; a newer one is
  // left alone.
  const auto give_up = [&](std::string text) -> Result<void> {
    if (auto mine = take_if(sess, generation)) abort_overlay(app, mine);
    return fail(std::move(text));
  };

  auto store = shot_store(app);
  if (!store) return give_up(std::string(kNoShotsText));
  if (!svc.source) return give_up(std::string(kNoShotsText));
  const capture::Capture capture(*svc.source);
  // Grabbed before this start opens any window, so the overlay does not photograph itself, and
  // without the cursor, as the image stays frozen while the mouse moves on.
  auto shots = capture.all_displays(false);
  if (!shots) return give_up(shots.error().text());
  trace::mark("overlay-grabbed");
  // Read once: the pages draw their guides there, and the window under it takes the focus.
  const std::optional<capture::Point> pointer = pointer_position(app);
  std::vector<capture::WindowInfo> pickable;
  // In the other modes the list stays empty and the pages offer no windows.
  if (mode == OverlayMode::Window) {
    auto listed = capture.windows();
    if (!listed) return give_up(listed.error().text());
    pickable = std::move(*listed);
  }

  // Taken by reference, as each image is released below once the store has it.
  for (capture::DisplayShot& shot : *shots) {
    // Stored without its PNG: the page takes the pixels from shared memory, and "shot_png" encodes
    // them only when a page asks for them that way.
    const shots::ShotInfo info = store->insert(shot.image, {}, "image/png", shot.scale);
    trace::mark("overlay-stored");
    // Lets go of this copy at once instead of at the end of the loop, so that the images of
    // several large displays are not held here longer than needed.
    shot.image = {};
    OverlayDisplay display{overlay_label(shot.display_id), shot.frame, shot.scale, shot.display_id, info.id};
    // The display is registered before its window opens, because the page asks overlay_info() as
    // soon as it runs. Windows and pointer are set along with each display for the same reason:
    // the first page may ask before the last display is added.
    const bool added = sess.overlay.with([&](std::optional<Overlay>& overlay) {
      if (!overlay || overlay->generation != generation) return false;
      overlay->displays.push_back(display);
      overlay->windows = pickable;
      overlay->pointer = pointer;
      return true;
    });
    if (!added) {
      // Ended or replaced meanwhile: this image belongs to nobody.
      store->remove(info.id);
      // The remaining displays take the same way: stored, refused and removed again.
      continue;
    }
    // One window that fails ends the whole overlay, including the displays already open, since a
    // selection on some of the screens would be misleading.
    if (auto opened = open_window(app, sess, generation, display, ops->keep_windows); !opened) {
      return give_up(opened.error());
    }
    trace::mark("overlay-armed");
    if (auto raised = windows::raise_above_menu_bar(app, display.label); !raised) return give_up(raised.error());
  }

  // The engines load while the area is being selected.
  if (mode == OverlayMode::Ocr && svc.prepare_recognition) svc.prepare_recognition();
  // Each start gets its own watchdog, which holds its own copy of app because it outlives this
  // call.
  ops->spawn([app] { watch_overlay(app); });
  return {};
}

// Stuck means two things together: older than kStuckAfter and no overlay window visible. A user
// who takes long over a selection is therefore not interrupted. It waits for the main thread, so
// it must not be called with the overlay's lock held.
bool is_stuck(const shell::App& app, steady_clock::time_point started) {
  // A young overlay is answered here, without a trip to the main thread.
  if (operations(app)->clock->now() - started <= kStuckAfter) return false;
  auto visible = app.main_thread().call([&] {
    shell::Shell& shell = app.shell();
    for (const std::string& label : shell.labels()) {
      if (!label.starts_with(windows::kOverlayPrefix)) continue;
      // A window that cannot be asked counts as not visible.
      auto shown = shell.is_visible(label);
      if (shown && *shown) return true;
    }
    return false;
  });
  // If the main thread could not be asked at all, the overlay also counts as stuck.
  return !(visible && *visible);
}

bool overlay_open(const shell::App& app) {
  auto found = session(app);
  if (!found) return false;
  // Only the start time is read under the lock; is_stuck() then runs without it. A stuck overlay
  // counts as not open.
  const auto started = (*found)->overlay.with(
      [](const std::optional<Overlay>& overlay) { return overlay ? std::optional(overlay->started) : std::nullopt; });
  return started && !is_stuck(app, *started);
}

// Sleeps first, so it must run on a thread of its own. It then judges whatever overlay is
// registered at that time.
void watch_overlay(const shell::App& app) {
  operations(app)->clock->sleep_for(kWatchdogDelay);
  auto found = session(app);
  if (!found) return;
  Session& sess = **found;
  auto registered = sess.overlay.with([](const std::optional<Overlay>& overlay) {
    return overlay ? std::optional(std::pair(overlay->started, overlay->generation)) : std::nullopt;
  });
  if (!registered || !is_stuck(app, registered->first)) return;
  logging::warn(kLogTarget, "{}", kStuckWatchdogText);
  // The user may have finished or a new start may have taken over during the test; then nothing is
  // taken, and neither windows nor user are bothered.
  auto taken = take_if(sess, registered->second);
  if (!taken) return;
  abort_overlay(app, taken);
  notify(app, kNotShownTitle, std::string(kNotShownBody));
}

// The caller has already taken the overlay out of the session. Windows go first, then the images
// they show. Without an overlay the windows are closed all the same.
void abort_overlay(const shell::App& app, const std::optional<Overlay>& overlay) {
  close_windows(app);
  if (overlay) remove_shots(app, shot_ids(*overlay));
}

// Translates everything into the coordinates of the one display that belongs to this label, as its
// page knows no others. An unknown label gives nothing.
std::optional<OverlayInfo> overlay_info(const shell::App& app, std::string_view label) {
  auto found = session(app);
  if (!found) return std::nullopt;
  return (*found)->overlay.with([&](const std::optional<Overlay>& overlay) -> std::optional<OverlayInfo> {
    if (!overlay) return std::nullopt;
    const std::optional<capture::Point>& mouse = overlay->pointer;
    for (const OverlayDisplay& display : overlay->displays) {
      if (display.label != label) continue;
      OverlayInfo info{overlay->mode, display, {}, std::nullopt};
      const capture::Rect& d = display.frame;
      for (const capture::WindowInfo& window : overlay->windows) {
        const capture::Rect& w = window.frame;
        // Keeps windows that overlap the display; touching an edge is not enough. On a display
        // starting at x = 1440, a window from 1400 to 1500 is kept, one ending at 1440 is not.
        if (!(w.x < d.x + d.width && w.x + w.width > d.x && w.y < d.y + d.height && w.y + w.height > d.y)) continue;
        // A copy, because the stored list keeps desktop coordinates and serves the other displays
        // as well. The local origin can be negative: 1400 - 1440 = -40.
        capture::WindowInfo local = window;
        local.frame.x = w.x - d.x;
        local.frame.y = w.y - d.y;
        info.windows.push_back(std::move(local));
      }
      if (mouse && geometry::contains(d, *mouse)) info.pointer = capture::Point{mouse->x - d.x, mouse->y - d.y};
      return info;
    }
    return std::nullopt;
  });
}

// Called when the page has drawn its image, so the window appears with its content and not empty.
Result<void> overlay_ready(const shell::App& app, std::string_view label) {
  trace::mark("overlay-ready");
  shell::Shell& shell = app.shell();
  // The window may have been closed while the page was loading; that is no error.
  if (!shell.has_window(label)) return {};
  if (auto shown = shell.show(label); !shown) return shown;
  trace::mark("overlay-shown");
  auto found = session(app);
  if (!found) return {};
  const bool under_mouse = (*found)->overlay.with([&](const std::optional<Overlay>& overlay) {
    if (!overlay || !overlay->pointer) return false;
    for (const OverlayDisplay& display : overlay->displays) {
      if (display.label == label) return geometry::contains(display.frame, *overlay->pointer);
    }
    return false;
  });
  // Several windows are shown but one can have the keyboard, so it goes to the display where the
  // mouse was when the overlay started.
  if (under_mouse) return shell.focus(label);
  return {};
}

// Runs on the main thread and does only the quick part: it ends the overlay and closes its
// windows. Cropping, recognition and the delay before a window capture would block the interface
// and go to the background.
void finish_overlay(const shell::App& app, std::string_view label, const Selection& selection) {
  trace::mark("overlay-finish");
  auto found = session(app);
  std::optional<Overlay> overlay;
  // Taking the overlay out makes the answer count once: a second answer, perhaps from another
  // display's page, finds nothing and stops below.
  if (found) overlay = (*found)->overlay.take();
  close_windows(app);
  if (!overlay) return;

  std::optional<OverlayDisplay> display;
  for (const OverlayDisplay& d : overlay->displays) {
    if (d.label == label) display = d;
  }
  const OverlayMode mode = overlay->mode;
  std::vector<std::uint32_t> ids = shot_ids(*overlay);
  operations(app)->background(app, [app, selection, display, mode, ids = std::move(ids)]() -> Result<void> {
    Result<void> outcome;
    switch (selection.kind) {
      case Selection::Kind::Area:
        // An answer from a window that is not part of the overlay selects nothing, but the images
        // are still removed.
        if (display) outcome = select_area(app, mode, *display, selection.rect);
        break;
      case Selection::Kind::Window: outcome = select_window(app, selection.id); break;
      case Selection::Kind::Cancel: break;
    }
    // Must follow the work, because select_area() reads the frozen image from the store. It runs
    // for a cancel and after an error too, as nobody else would remove the images now.
    remove_shots(app, ids);
    return outcome;
  });
}

// Cuts the selection out of the frozen image, so the result is what the user saw when the overlay
// started, and passes it on according to the mode. rect is in points, relative to the display.
Result<void> select_area(const shell::App& app, OverlayMode mode, const OverlayDisplay& display,
                         const capture::Rect& rect) {
  // A click without dragging gives a rectangle below one point; it ends the overlay without a
  // result or an error.
  if (rect.width < 1 || rect.height < 1) return {};
  auto store = shot_store(app);
  auto frozen = store ? store->image(display.shot_id) : std::nullopt;
  if (!frozen) return fail(std::string(kFrozenImageMissingText));
  const double scale = frozen->scale;
  // Converts points to pixels with the scale stored with the image, and bounds the result by the
  // image: 30 points at scale 2 are 60 pixels.
  const imaging::PixelRect pixels = geometry::crop_rect(rect, scale, frozen->image.width(), frozen->image.height());
  // In shared memory when it goes to the editor, whose page maps it.
  const bool delivered = mode == OverlayMode::Area || mode == OverlayMode::Window;
  auto crop = imaging::crop(frozen->image, pixels, delivered);
  if (!crop) return fail(std::string(imaging::display_text(crop.error())));
  const auto ops = operations(app);

  switch (mode) {
    case OverlayMode::Ocr: {
      // recognize has already handled the clipboard; what follows only tells the user, with the
      // text shortened for the notification.
      auto recognized = ops->recognize(app, *crop);
      if (!recognized) return fail(recognized.error().text());
      switch (recognized->found) {
        case Found::Code: notify(app, kCodeCopiedTitle, shortened(recognized->text, kNotifiedTextLength)); break;
        case Found::Text: notify(app, kTextCopiedTitle, shortened(recognized->text, kNotifiedTextLength)); break;
        case Found::Nothing: notify(app, kNoTextTitle, std::string(kNoTextBody)); break;
      }
      return {};
    }
    // A recording needs the place on the screen and not the picture, so the display and the
    // rectangle are passed on instead of the crop.
    case OverlayMode::Record: return ops->prepare_recording(app, display.display_id, display.frame, rect);
    case OverlayMode::T3: return ops->paste_t3(app, *crop, scale);
    case OverlayMode::Area:
    case OverlayMode::Window:
      // Remembered before the delivery, so the area can be repeated even if the delivery fails.
      // The other modes leave the last area as it was.
      if (auto found = session(app)) (*found)->last_area.set(LastArea{display.display_id, rect});
      return ops->deliver(app, *crop, CaptureSource::Area, display.frame, scale);
  }
  return {};
}

// Captures the window anew instead of cutting it from the frozen image, in which other windows may
// cover it.
Result<void> select_window(const shell::App& app, std::uint32_t window_id) {
  const auto ops = operations(app);
  // The overlay's windows were closed just before; the wait comes ahead of the grab to let that
  // take effect on screen.
  ops->clock->sleep_for(kWindowCaptureDelay);
  auto found = services(app);
  if (!found) return fail(found.error());
  if (!(*found)->source) return fail(std::string(kNoShotsText));
  bool cursor = false;
  if (auto store = app.managed<settings::Store>()) {
    // Auto counts as no here, the same rule as for the active window; without settings the cursor
    // is left out as well.
    cursor = store->get().capture_cursor == settings::CursorCapture::Include;
  }
  auto grab = capture::Capture(*(*found)->source).window(window_id, cursor);
  if (!grab) return fail(grab.error().text());
  // No display is known here, so the anchor is empty. It would place a thumbnail, and window
  // captures open in the editor instead.
  return ops->deliver(app, grab->image, CaptureSource::Window, capture::Rect{}, grab->scale);
}

Result<shell::SharedPixels> frozen_pixels(const shell::App& app, std::string_view label, std::uint32_t shot_id) {
  auto found = session(app);
  // Label and id must belong to the same display of the running overlay, so a page gets its own
  // image and not that of another display or any other shot.
  const bool owned = found && (*found)->overlay.with([&](const std::optional<Overlay>& overlay) {
    if (!overlay) return false;
    for (const OverlayDisplay& display : overlay->displays) {
      if (display.label == label && display.shot_id == shot_id) return true;
    }
    return false;
  });
  auto store = shot_store(app);
  auto frozen = owned && store ? store->image(shot_id) : std::nullopt;
  if (!frozen) return fail(std::string(kFrozenImageMissingText));
  // The image travels along as the owner of its bytes, so the pixels stay valid even if the shot
  // is removed from the store while they are being handed over.
  auto image = std::make_shared<const imaging::Image>(std::move(frozen->image));
  return shell::SharedPixels{image->width(), image->height(), image->bytes(), image, image->shared_fd()};
}

// Builds the hidden windows ahead of the first capture, which then only has to arm them. Worth
// nothing when windows are not kept. Failures do no harm, as open_window() builds what is missing.
void warm_overlays(const shell::App& app) {
  const auto ops = operations(app);
  if (!ops->keep_windows) return;
  ops->spawn([app, clock = ops->clock] {
    // Called while the application is assembled: the capture services may come a little later.
    auto found = services(app);
    // Tries up to 200 times with 50 ms between, so about 10 seconds, and then gives up.
    for (int i = 0; i < 200 && !found; ++i) {
      clock->sleep_for(std::chrono::milliseconds(50));
      found = services(app);
    }
    if (!found || !(*found)->source) return;
    auto content = capture::Capture(*(*found)->source).shareable_content();
    if (!content) return;
    for (const auto& display : content->displays) {
      const std::string label = overlay_label(display.id);
      auto built = app.main_thread().call([&]() -> Result<void> {
        // Checked on the main thread together with the creation, because a capture may have built
        // this window in the meantime.
        if (app.shell().has_window(label)) return {};
        return app.shell().create_window(label, windows::overlay_options(display.frame));
      });
      if (!built || !*built) logging::warn(kLogTarget, "Auswahlfenster {} nicht vorbereitet", label);
    }
  });
}

// All three commands take the label from the calling window and not from an argument, so a page
// can act for itself alone. They run on the main thread since they show, focus or close windows.
// The first definition that fails ends the setup with its error.
Result<void> define_overlay_commands(commands::Dispatcher& dispatcher) {
  using commands::Answer;
  using commands::Call;
  if (auto defined = dispatcher.define({"overlay_info", commands::Runs::MainThread,
                                        [](const Call& call, shell::App& app) {
                                          auto info = overlay_info(app, call.window);
                                          return info ? Answer::value(to_json(*info)) : Answer::null();
                                        }});
      !defined) {
    return defined;
  }
  if (auto defined = dispatcher.define(
          {"overlay_ready", commands::Runs::MainThread,
           [](const Call& call, shell::App& app) { return commands::answer(overlay_ready(app, call.window)); }});
      !defined) {
    return defined;
  }
  return dispatcher.define({"overlay_finish", commands::Runs::MainThread, [](const Call& call, shell::App& app) {
                              auto selection = commands::argument(call, "selection", read_selection);
                              // An unreadable selection is answered with an error before anything
                              // is touched, so the overlay stays open and the page can answer
                              // again.
                              if (!selection) return Answer::error(selection.error());
                              finish_overlay(app, call.window, *selection);
                              return Answer::null();
                            }});
}

}  // namespace dornak::actions
