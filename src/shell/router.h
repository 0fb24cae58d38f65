// Where a page's call goes: built-in commands of the shell under the access rules, everything
// else to the command handler (the dispatcher), and "Command {} not found" for what nobody knows.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "shell/shell.h"

namespace dornak::shell {

// The answer to a call of a command that nobody defines.
inline constexpr std::string_view kNotFoundText = "Command {} not found";

class Router {
 public:
  Router();

  void define_builtin(std::string name, BuiltinHandler handler);
  void set_command_handler(CommandHandler handler) { commands_ = std::move(handler); }

  bool defines(std::string_view name) const { return builtins_.find(name) != builtins_.end(); }

  // Answers `call` exactly once through `respond` (now, or later for a task command).
  void route(Call call, const Responder& respond) const;

 private:
  std::map<std::string, BuiltinHandler, std::less<>> builtins_;
  CommandHandler commands_;
};

}  // namespace dornak::shell
