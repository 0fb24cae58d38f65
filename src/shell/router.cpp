// Routing of a page's call to the built-in commands or the dispatcher.
#include "shell/router.h"

#include <fmt/format.h>

#include "config/access.h"
#include "config/identity.h"

namespace dornak::shell {

Router::Router() {
  auto constant = [](std::string_view text) {
    return [value = std::string(text)](const Call&, const Responder& respond) { respond(Answer::value(value)); };
  };
  builtins_.emplace("plugin:app|name", constant(config::kProductName));
  builtins_.emplace("plugin:app|version", constant(config::kVersion));
  builtins_.emplace("plugin:app|identifier", constant(config::kIdentifier));
}

void Router::define_builtin(std::string name, BuiltinHandler handler) {
  builtins_[std::move(name)] = std::move(handler);
}

void Router::route(Call call, const Responder& respond) const {
  const std::string name = call.name;
  if (name.starts_with("plugin:")) {
    // The access rules come first: a refused call learns nothing about what the shell has.
    auto it = builtins_.find(name);
    if (!config::builtin_allowed(call.window, name)) {
      respond(Answer::error(fmt::format(fmt::runtime(config::kNotAllowedText), name)));
    } else if (it == builtins_.end()) {
      respond(Answer::error(fmt::format(fmt::runtime(kNotFoundText), name)));
    } else {
      it->second(call, respond);
    }
    return;
  }
  if (commands_ && commands_(std::move(call), respond)) return;
  respond(Answer::error(fmt::format(fmt::runtime(kNotFoundText), name)));
}

}  // namespace dornak::shell
