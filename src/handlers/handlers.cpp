// The command handlers.
#include "handlers/handlers.h"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "config/window_labels.h"
#include "files/files.h"
#include "imaging/platform/images.h"
#include "output/output.h"
#include "shots/shots.h"
#include "windows/windows.h"

namespace dornak::handlers {

// The bridge's vocabulary.
using commands::Answer;
using commands::argument;
using commands::Bytes;
using commands::Call;
using commands::Dispatcher;
using commands::ExportTarget;
using commands::raw_request;
using commands::read_export_params;
using commands::read_export_target;
using commands::Runs;

namespace {

using EnvPtr = std::shared_ptr<const Env>;

// Lets the fixed texts, which are string views, become the owned string an error answer takes.
Answer error_answer(std::string_view text) { return Answer::error(std::string(text)); }

std::shared_ptr<shots::Shots> shot_store(const shell::App& app) {
  auto shots = app.managed<shots::Shots>();
  // The store is managed before the first window exists; an empty one answers like a gone shot.
  return shots ? shots : std::make_shared<shots::Shots>();
}

// Unlike the shot store, a missing settings store is reported as an error, because made-up
// defaults could send a save to the wrong folder or be written over the user's record.
Result<std::shared_ptr<settings::Store>> settings_store(const shell::App& app) {
  auto store = app.managed<settings::Store>();
  if (!store) return fail(std::string(kNoSettingsText));
  return store;
}

// Turns "no such shot" into JSON null, so that asking about an unknown id is a normal answer and
// not an error. shot_info, current_shot and pin_shot share this rule, while shot_png and
// export_shot fail instead.
json::Json info_or_null(const std::optional<shots::ShotInfo>& info) {
  return info ? shots::to_json(*info) : json::Json(nullptr);
}

// The decoded body of an image-carrying command, after its parameters were taken.
Result<imaging::platform::Decoded> decode_body(const Bytes& body) {
  // Decoding happens before a handler stores, exports or recognises anything, so bytes that are no
  // image end the command with the decoder's display text and no other effect.
  auto decoded = imaging::platform::decode(body);
  if (!decoded) return fail(std::string(imaging::display_text(decoded.error())));
  return std::move(*decoded);
}

// The three ways an image leaves: each answers the saved file's path, or null for the clipboard.
Answer export_to(const shell::App& app, const Env& env, const imaging::Image& image, double scale,
                 const ExportTarget& target) {
  // The clipboard case comes before the settings lookup, so copying still works while no settings
  // store is managed. Both file cases need the settings and fail without them.
  if (std::holds_alternative<ExportTarget::Copy>(target.value)) {
    if (auto copied = output::copy(image, scale, *env.clipboard); !copied) return Answer::error(copied.error().text());
    return Answer::null();
  }
  auto store = settings_store(app);
  if (!store) return Answer::error(store.error());
  // Works on a copy of the record, so the whole export uses one consistent set of values.
  const settings::Settings settings = (*store)->get();
  // The caller chose this path, so it is answered back exactly as given and no notification is
  // shown. Only the automatic save below, whose file name the user has not seen, announces where
  // the file went.
  if (const auto* save_as = std::get_if<ExportTarget::SaveAs>(&target.value)) {
    if (auto saved = output::save_as(image, settings, save_as->path, scale); !saved) {
      return Answer::error(saved.error().text());
    }
    return Answer::value(save_as->path);
  }
  // Whatever is left after Copy and SaveAs lands here, so a new kind of ExportTarget needs its own
  // branch above or it will be treated as a plain save.
  auto saved = output::save(image, settings, scale);
  if (!saved) return Answer::error(saved.error().text());
  // Only a written file is announced.
  env.notifier->show(std::string(kSavedTitle), saved->string());
  return Answer::value(saved->string());
}

// ---- stored shots ----

Answer shot_png(const Call& call, shell::App& app) {
  auto id = argument(call, "id", json::read_u32);
  if (!id) return Answer::error(id.error());
  auto store = shot_store(app);
  // Two cases must be kept apart here: no value means the id is unknown, while an empty value
  // means the shot exists but has no PNG yet.
  auto bytes = store->bytes(*id);
  if (!bytes) return Answer::error(fmt::format(fmt::runtime(kShotGoneText), *id));
  if (bytes->empty()) {
    // A frozen overlay image is stored without its PNG (its page takes the pixels another way).
    auto stored = store->image(*id);
    // The image is a second lookup, separate from the one for the bytes, so its result is checked
    // again instead of relying on the first.
    if (!stored) return Answer::error(fmt::format(fmt::runtime(kShotGoneText), *id));
    // Encodes at the shot's own scale, so the page gets the same picture size as for a shot stored
    // with its PNG. The result is not put back into the store; another request for the same id
    // encodes again.
    auto png = imaging::platform::encode_png(stored->image, stored->scale, imaging::platform::PngSpeed::Fast);
    if (!png) return Answer::error(std::string(imaging::display_text(png.error())));
    return Answer::bytes(std::move(*png));
  }
  return Answer::bytes(std::move(*bytes));
}

Answer shot_info(const Call& call, shell::App& app) {
  auto id = argument(call, "id", json::read_u32);
  if (!id) return Answer::error(id.error());
  return Answer::value(info_or_null(shot_store(app)->info(*id)));
}

Answer current_shot(const Call&, shell::App& app) { return Answer::value(info_or_null(shot_store(app)->current())); }

// A pin's page sends no id. The shot is worked out from the label of the calling window, so
// "pin-7" gets shot 7, and a window with any other kind of label gets null.
Answer pin_shot(const Call& call, shell::App& app) {
  auto id = pin_shot_id(call.window);
  if (!id) return Answer::null();
  return Answer::value(info_or_null(shot_store(app)->info(*id)));
}

// Checks run from cheap to costly: request, scale, then decoding. Only when all have passed is the
// store touched, so a refused request leaves no entry behind.
Answer pin_image(const EnvPtr& env, const Call& call, shell::App& app) {
  auto request = raw_request(call);
  if (!request) return Answer::error(request.error());
  const double scale = request->params.scale;
  if (!valid_scale(scale)) return error_answer(kBadScaleText);
  // Must come before the insert below, which moves the body out of the request.
  auto decoded = decode_body(request->body);
  if (!decoded) return Answer::error(decoded.error());
  const std::uint32_t width = decoded->image.width();
  const std::uint32_t height = decoded->image.height();
  // The bytes as they came, at the scale of the parameters; not the current shot.
  const shots::ShotInfo info = shot_store(app)->insert(decoded->image, std::move(request->body), "image/png", scale);
  // Both a missing pointer function and a position that cannot be read fall back to a default
  // Point, so the pin still opens, only not at the mouse.
  const geometry::Point pointer = (env->pointer ? env->pointer(app) : std::nullopt).value_or(geometry::Point{});
  // A pin that cannot be opened leaves its entry in the store.
  if (auto opened = windows::open_pin(app, info.id, pin_rect(width, height, scale, pointer)); !opened) {
    return Answer::error(opened.error());
  }
  return Answer::null();
}

// The shot is named by id, and both pixels and scale come from the store. In export_image below,
// both come with the request instead.
Answer export_shot(const EnvPtr& env, const Call& call, shell::App& app) {
  auto id = argument(call, "id", json::read_u32);
  if (!id) return Answer::error(id.error());
  auto target = argument(call, "target", read_export_target);
  if (!target) return Answer::error(target.error());
  auto stored = shot_store(app)->image(*id);
  if (!stored) return error_answer(kShotGoneNoIdText);
  return export_to(app, *env, stored->image, stored->scale, *target);
}

Answer export_image(const EnvPtr& env, const Call& call, shell::App& app) {
  // read_export_params reads the target together with the scale, so a single params header
  // describes the whole export.
  auto request = raw_request(call, read_export_params);
  if (!request) return Answer::error(request.error());
  if (!valid_scale(request->params.scale)) return error_answer(kBadScaleText);
  auto decoded = decode_body(request->body);
  if (!decoded) return Answer::error(decoded.error());
  // The scale of the parameters, never the one the file itself carries.
  return export_to(app, *env, decoded->image, request->params.scale, request->params.target);
}

Answer recognize_text(const EnvPtr& env, const Call& call, shell::App& app) {
  auto request = raw_request(call);
  if (!request) return Answer::error(request.error());
  // The scale is not used, but it must make sense like everywhere else.
  if (!valid_scale(request->params.scale)) return error_answer(kBadScaleText);
  auto decoded = decode_body(request->body);
  if (!decoded) return Answer::error(decoded.error());
  // Runs on a task thread, as registered in define_handlers, so a slow recognition does not hold
  // up the main thread. What env->recognize uses must therefore not depend on the main thread.
  auto recognized = env->recognize(app, decoded->image);
  if (!recognized) return Answer::error(recognized.error());
  return Answer::value(actions::to_json(*recognized));
}

// ---- clipboard, files and windows ----

Answer copy_text(const EnvPtr& env, const Call& call, shell::App&) {
  auto text = argument(call, "text", json::read_string);
  if (!text) return Answer::error(text.error());
  env->clipboard->write_text(*text);
  return Answer::null();
}

Answer open_images(const EnvPtr& env, const Call& call, shell::App& app) {
  // The reader is applied to every element, so one entry that is no string refuses the whole list
  // before anything is opened.
  auto paths =
      argument(call, "paths", [](const json::Node& node) { return json::read_vector(node, json::read_string); });
  if (!paths) return Answer::error(paths.error());
  if (paths->empty()) return error_answer(kNoFileText);
  // Only the first path is opened.
  if (auto opened = env->open_file(app, paths->front()); !opened) return Answer::error(opened.error());
  return Answer::null();
}

Answer edit_current(const Call&, shell::App& app) {
  // Without this check, a missing thumbnail could turn into an error from hide, although the
  // editor can be shown just as well without one.
  if (app.shell().has_window(actions::kThumbnail)) {
    if (auto hidden = app.shell().hide(actions::kThumbnail); !hidden) return Answer::error(hidden.error());
  }
  auto store = settings_store(app);
  // Missing settings are no reason to refuse here: the editor is then shown as a normal window
  // that does not stay on top.
  const bool on_top = store ? (*store)->get().always_on_top : false;
  if (auto shown = windows::show_editor(app, on_top); !shown) return Answer::error(shown.error());
  return Answer::null();
}

// A window closes itself: the label comes from the call and not from an argument, so a page cannot
// name another window.
Answer close_window(const Call& call, shell::App& app) {
  const std::string& label = call.window;
  // These three are only hidden, so they keep their page and its state for the next time they are
  // shown. Every other label is destroyed.
  if (label == windows::kEditor || label == windows::kSettings || label == windows::kPermission) {
    if (auto hidden = app.shell().hide(label); !hidden) return Answer::error(hidden.error());
    // Runs after the hide, so that the dock is worked out from the windows as they are now.
    if (auto dock = windows::update_dock(app, label); !dock) return Answer::error(dock.error());
    return Answer::null();
  }
  // No close request: the window-event handler sees only the destruction (a pin frees its shot).
  if (auto destroyed = app.shell().destroy(label); !destroyed) return Answer::error(destroyed.error());
  return Answer::null();
}

Answer run_action(const EnvPtr& env, const Call& call, shell::App& app) {
  auto id = argument(call, "id", json::read_string);
  if (!id) return Answer::error(id.error());
  auto action = actions::from_id(*id);
  // An id that names no action is refused with the id in the text, and nothing is run.
  if (!action) return Answer::error(fmt::format(fmt::runtime(kUnknownActionText), *id));
  env->run_action(app, *action);
  return Answer::null();
}

// ---- settings and hot keys ----

Answer get_settings(const EnvPtr& env, const Call&, shell::App& app) {
  auto store = settings_store(app);
  if (!store) return Answer::error(store.error());
  // A copy, so the login item's live state goes into the answer only and the stored record stays
  // as it was.
  settings::Settings settings = (*store)->get();
  // The page sees the login item as it is now, whatever is stored.
  settings.launch_at_login = env->login_item->enabled();
  return Answer::value(settings::to_json(settings));
}

Answer set_settings(const EnvPtr& env, const Call& call, shell::App& app) {
  // The whole record is parsed before the first step, so a bad field changes neither the login
  // item nor the file.
  auto next = argument(call, "settings", settings::from_json);
  if (!next) return Answer::error(next.error());
  auto store = settings_store(app);
  if (!store) return Answer::error(store.error());

  // 1.-2. The login item first: when it cannot follow, nothing is saved.
  if (next->launch_at_login != env->login_item->enabled()) {
    // Reached only when the wanted state differs from the live one, so saving unrelated settings
    // does not touch the login item.
    if (auto switched = env->login_item->set_enabled(next->launch_at_login); !switched) {
      return Answer::error(switched.error());
    }
  }
  // 3. The file, then the record in memory.
  if (auto saved = (*store)->set(*next); !saved) {
    return Answer::error(fmt::format(fmt::runtime(kSettingsNotSavedText), saved.error()));
  }
  // 4. The editor's flag.
  if (app.shell().has_window(windows::kEditor)) {
    // From this step on the record is already saved. An error here or below means that the new
    // settings are stored but not fully in effect, and the page still gets the error.
    if (auto on_top = app.shell().set_always_on_top(windows::kEditor, next->always_on_top); !on_top) {
      return Answer::error(on_top.error());
    }
  }
  // 5. Compared with what is registered, not with what was stored: a call that failed after its
  // save must not leave the hot keys behind the settings for good.
  const std::optional<settings::Hotkeys> applied = env->applied_hotkeys(app);
  // The set is already registered, so menu and registration are skipped and the empty array says
  // that no accelerator was refused.
  if (applied && *applied == next->hotkeys) return Answer::value(json::Json::array());
  // 6. Menu, then registration.
  if (auto refreshed = env->refresh_tray(app, next->hotkeys); !refreshed) return Answer::error(refreshed.error());
  // Refused accelerators are not an error of the command: their texts are the answer, one for
  // each, and an empty array means all were taken. When the menu failed above, this line is not
  // reached, so applied_hotkeys still gives the old set and the next call tries again.
  return Answer::value(env->apply_hotkeys(app, next->hotkeys));
}

Answer resume_hotkeys(const EnvPtr& env, const Call&, shell::App& app) {
  auto store = settings_store(app);
  if (!store) return Answer::error(store.error());
  // Registers the stored set without comparing it with applied_hotkeys. After suspend_hotkeys the
  // last registered set can equal the stored one although nothing is registered, and a comparison
  // would then skip the work.
  return Answer::value(env->apply_hotkeys(app, (*store)->get().hotkeys));
}

Answer suspend_hotkeys(const EnvPtr& env, const Call&, shell::App& app) {
  env->suspend_hotkeys(app);
  return Answer::null();
}

// ---- permission, folder and restart ----

Answer screen_access(const EnvPtr& env, const Call&, shell::App&) {
  // Turns the boolean into the permission's name, so the page receives a word such as "granted" or
  // "denied".
  return Answer::value(std::string(permission::name(permission::from_bool(env->permissions->has_screen_access()))));
}

Answer open_screen_access_settings(const EnvPtr& env, const Call&, shell::App&) {
  if (auto opened = env->open_screen_access_settings(); !opened) return Answer::error(opened.error());
  return Answer::null();
}

// Where a save goes now, for the save dialog to open in.
Answer save_folder(const EnvPtr&, const Call&, shell::App& app) {
  auto store = settings_store(app);
  if (!store) return Answer::error(store.error());
  return Answer::value(files::save_folder((*store)->get().save_folder).string());
}

Answer choose_save_folder(const EnvPtr& env, const Call&, shell::App& app) {
  // Waits until the user has chosen, which is why the command is registered as a task. Closing the
  // picker without a choice answers null, and the chosen folder is only returned, not stored; that
  // takes a set_settings.
  auto folder = env->choose_folder(app);
  return folder ? Answer::value(*folder) : Answer::null();
}

Answer restart_app(const EnvPtr& env, const Call&, shell::App& app) {
  // The new program would find a recording cut off: a running one is finished first (its film
  // complete and marked), a prepared one cancelled.
  if (env->finish_recording) env->finish_recording(app);
  // Returns only when the restart failed.
  auto restarted = app.shell().restart();
  return restarted ? Answer::none() : Answer::error(restarted.error());
}

}  // namespace

// Decides which shot belongs to a pin's label. Leading zeros are accepted, so "pin-007" and
// "pin-7" give the same number.
std::optional<std::uint32_t> pin_shot_id(std::string_view label) {
  constexpr std::string_view prefix = config::kPinPrefix;
  // substr cuts the count down to the label's length, so a label shorter than the prefix simply
  // compares unequal. Having passed this test, the label is long enough for the second substr.
  if (label.substr(0, prefix.size()) != prefix) return std::nullopt;
  const std::string_view digits = label.substr(prefix.size());
  if (digits.empty()) return std::nullopt;
  // Demands plain digits from start to end, so "pin-1a", "pin--1" and "pin-+1" are no pins.
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint32_t id = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  // Catches numbers too large for 32 bits: "4294967295" is the last one accepted, and "4294967296"
  // gives a range error and so no id, instead of wrapping round to 0.
  if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return id;
}

// NaN, zero and negative zero already fail the comparison; isfinite is there for infinity, which
// is greater than 0 but would shrink every side to nothing.
bool valid_scale(double scale) { return std::isfinite(scale) && scale > 0; }

// Expects a scale that passed valid_scale, since it divides by it. Nothing keeps the rectangle on
// a screen: a pointer near the top left corner gives negative coordinates.
capture::Rect pin_rect(std::uint32_t width, std::uint32_t height, double scale, geometry::Point pointer) {
  // Each side is limited on its own, so an extreme image loses its proportions: 20000 × 1 pixels
  // at 0.001 would be 20,000,000 × 1000 points and becomes 32767 × 1000. The lambda returns by
  // value, which matters because clamp hands back a reference to a temporary.
  auto side = [scale](std::uint32_t pixels) { return std::clamp(pixels / scale, 1.0, kMaxWindowSide); };
  const double w = side(width);
  const double h = side(height);
  // Centres with the limited sides, not the raw ones, so the middle stays on the pointer even when
  // a side was cut or raised to 1.
  return capture::Rect{pointer.x - w / 2, pointer.y - h / 2, w, h};
}

Result<void> define_handlers(Dispatcher& dispatcher, std::shared_ptr<const Env> env) {
  using Plain = Answer (*)(const Call&, shell::App&);
  using WithEnv = Answer (*)(const EnvPtr&, const Call&, shell::App&);
  // For handlers that need nothing from Env; all of them run on the main thread.
  auto main = [&](std::string name, Plain handler) {
    return dispatcher.define({std::move(name), Runs::MainThread, handler});
  };
  auto with_env = [&](std::string name, Runs runs, WithEnv handler) {
    // Captures env by value, so each registered handler shares ownership and Env lives as long as
    // the dispatcher keeps them. The function pointer is copied too, so nothing here refers to
    // this call's locals once it has returned.
    return dispatcher.define(
        {std::move(name), runs, [env, handler](const Call& call, shell::App& app) { return handler(env, call, app); }});
  };
  // Kept as a list of deferred calls, so that nothing is defined until the loop below runs and can
  // stop at the first failure. The lambdas capture by reference, which is fine only because they
  // are used up inside this function.
  const std::vector<std::function<Result<void>()>> definitions = {
      [&] { return main("shot_png", shot_png); },
      [&] { return main("shot_info", shot_info); },
      [&] { return main("current_shot", current_shot); },
      [&] { return main("pin_shot", pin_shot); },
      [&] { return with_env("pin_image", Runs::MainThread, pin_image); },
      [&] { return with_env("export_shot", Runs::MainThread, export_shot); },
      [&] { return with_env("export_image", Runs::MainThread, export_image); },
      [&] { return with_env("recognize_text", Runs::Task, recognize_text); },
      [&] { return with_env("copy_text", Runs::MainThread, copy_text); },
      [&] { return with_env("open_images", Runs::MainThread, open_images); },
      [&] { return main("edit_current", edit_current); },
      [&] { return main("close_window", close_window); },
      [&] { return with_env("run_action", Runs::MainThread, run_action); },
      [&] { return with_env("get_settings", Runs::MainThread, get_settings); },
      [&] { return with_env("set_settings", Runs::MainThread, set_settings); },
      [&] { return with_env("resume_hotkeys", Runs::MainThread, resume_hotkeys); },
      [&] { return with_env("suspend_hotkeys", Runs::MainThread, suspend_hotkeys); },
      [&] { return with_env("screen_access", Runs::Task, screen_access); },
      [&] { return with_env("open_screen_access_settings", Runs::MainThread, open_screen_access_settings); },
      [&] { return with_env("choose_save_folder", Runs::Task, choose_save_folder); },
      [&] { return with_env("save_folder", Runs::MainThread, save_folder); },
      [&] { return with_env("restart_app", Runs::MainThread, restart_app); },
  };
  for (const auto& define : definitions) {
    // Stops at the first refused definition and passes its error on; the commands before it have
    // been defined by then.
    if (auto defined = define(); !defined) return defined;
  }
  return {};
}

}  // namespace dornak::handlers
