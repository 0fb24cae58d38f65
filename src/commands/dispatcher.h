// The command dispatcher: the core's end of the bridge from the page.
//
// It knows the 27 command names and where each runs. Every name starts with a handler that
// answers kNotBuiltText; the module that owns a command replaces it with `define` when the
// application is assembled (e.g. the updater defines "check_for_update", "available_update" and
// "install_update"). Main-thread handlers run on the calling (main) thread and answer before
// `dispatch` returns; task handlers run on a thread of their own and their answer is delivered
// on the main thread.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "commands/params.h"
#include "core/log.h"
#include "core/result.h"
#include "shell/shell.h"

namespace dornak::commands {

inline constexpr std::string_view kNotBuiltText = "Der Befehl {} ist in dieser Version noch nicht eingebaut";
inline constexpr std::string_view kLogTarget = logging::target<"commands">;

enum class Runs { MainThread, Task };

struct CommandName {
  std::string_view name;
  Runs runs;
};

// The 28 commands and the thread each runs on.
inline constexpr std::array<CommandName, 28> kCommands{{
    {"shot_png", Runs::MainThread},         {"shot_info", Runs::MainThread},
    {"current_shot", Runs::MainThread},     {"pin_shot", Runs::MainThread},
    {"pin_image", Runs::MainThread},        {"export_shot", Runs::MainThread},
    {"export_image", Runs::MainThread},     {"recognize_text", Runs::Task},
    {"copy_text", Runs::MainThread},        {"open_images", Runs::MainThread},
    {"edit_current", Runs::MainThread},     {"close_window", Runs::MainThread},
    {"run_action", Runs::MainThread},       {"get_settings", Runs::MainThread},
    {"set_settings", Runs::MainThread},     {"resume_hotkeys", Runs::MainThread},
    {"suspend_hotkeys", Runs::MainThread},  {"overlay_info", Runs::MainThread},
    {"overlay_ready", Runs::MainThread},    {"overlay_finish", Runs::MainThread},
    {"screen_access", Runs::Task},          {"open_screen_access_settings", Runs::MainThread},
    {"choose_save_folder", Runs::Task},     {"save_folder", Runs::MainThread},
    {"restart_app", Runs::MainThread},      {"check_for_update", Runs::Task},
    {"available_update", Runs::MainThread}, {"install_update", Runs::Task},
}};

// A handler takes its parameters from the call (see params.h: `argument`, `raw_request`), uses
// the application handle, and returns its answer. A parameter that cannot be taken is answered
// with its error text, before anything changes.
using Handler = std::function<Answer(const Call& call, shell::App& app)>;

struct Definition {
  std::string name;
  Runs runs = Runs::MainThread;
  Handler handler;
};

// Turns a handler's result into its answer: the value written as JSON, or the error text.
template <class T>
Answer answer(const Result<T>& result) {
  if (!result) return Answer::error(result.error());
  if constexpr (std::is_void_v<T>) {
    return Answer::null();
  } else {
    return Answer::value(json::Json(*result));
  }
}

class Dispatcher {
 public:
  explicit Dispatcher(shell::App app);

  // Replaces the handler of one of the 27 commands. Fails for another name, or when `runs`
  // differs from the command's thread in kCommands.
  Result<void> define(Definition definition);

  // Whether the handler of `name` is still the "not yet built" one.
  bool is_stub(std::string_view name) const;

  // Routes a call. False when the name is none of the 27 (the call is then not answered);
  // otherwise the call is answered exactly once through `respond`, on the main thread.
  bool dispatch(Call call, Responder respond) const;

  // For Shell::set_command_handler.
  shell::CommandHandler as_command_handler() const;

 private:
  struct Entry {
    Runs runs;
    Handler handler;
    bool stub;
  };
  shell::App app_;
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace dornak::commands
