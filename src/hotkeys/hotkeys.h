// The user's global hot keys: the ten accelerators of the settings, each bound to one action,
// registered with the global-shortcut service, re-registered whenever they may have changed, and
// all taken away while the settings window records a new shortcut.
//
// Start-up calls `apply` with the stored hot keys (the first call starts the X11 service, unless
// `start` or `install` ran before); "set_settings" calls `apply` when the hot keys changed,
// "suspend_hotkeys" `suspend` and "resume_hotkeys" `resume`. All of it on the main thread; every
// call is safe to repeat.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "actions/action.h"
#include "core/log.h"
#include "core/result.h"
#include "hotkeys/service.h"
#include "settings/settings.h"
#include "shell/shell.h"

namespace dornak::hotkeys {

inline constexpr std::string_view kLogTarget = logging::target<"hotkeys">;
inline constexpr std::string_view kUnregisterFailedText = "Kürzel konnten nicht gelöst werden: {}";
// The text of each accelerator while no service runs (start failed or was never called).
inline constexpr std::string_view kNoServiceText = "Der Dienst für globale Kürzel läuft nicht";

struct Binding {
  actions::Action action;
  std::string accelerator;
  bool operator==(const Binding&) const = default;
};

// The set fields of `hotkeys` with their actions, in the fixed binding order (fullscreen, area,
// t3Area, repeatArea, anyWindow, activeWindow, ocr, record, recordFullscreen, showApp).
std::vector<Binding> bindings(const settings::Hotkeys& hotkeys);

// What a pressed hot key does: actions::run.
using Runner = std::function<void(const shell::App&, actions::Action)>;

// Puts `service` into the managed state (nullptr: none, every accelerator fails with
// kNoServiceText); `runner` replaces actions::run (for tests).
void install(const shell::App& app, std::shared_ptr<Service> service, Runner runner = {});
// Opens the X11 service on the display and installs it. Fails with the reason.
Result<void> start(const shell::App& app);

// Unregisters everything, then registers every set accelerator in binding order. Returns one
// failure text "{accelerator}: {error}" per accelerator the service refused, in binding order
// (without a service: the reason it could not start, for each).
std::vector<std::string> apply(const shell::App& app, const settings::Hotkeys& hotkeys);
// Unregisters everything; nothing fires until the next apply or resume.
void suspend(const shell::App& app);
// Applies the hot keys of the stored settings (the settings store of the managed state; without
// one, the set last applied).
std::vector<std::string> resume(const shell::App& app);
// Resumes when the hot keys are suspended and nothing has applied them since, logging each
// accelerator that fails; otherwise does nothing. For the settings window hidden or closed while
// its shortcut recorder listened: the page may never get to resume them itself.
void resume_if_suspended(const shell::App& app);
// The hot keys of the last `apply`; none before the first.
std::optional<settings::Hotkeys> last_applied(const shell::App& app);

}  // namespace dornak::hotkeys
