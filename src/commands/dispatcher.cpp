// The command dispatcher: names to handlers, main thread or task thread, one answer per call.
#include "commands/dispatcher.h"

#include <exception>
#include <memory>

#include <fmt/format.h>

#include "core/log.h"
#include "core/tasks.h"

namespace dornak::commands {

namespace {

// A handler that throws still answers its call, so that the page's promise settles.
Answer run_guarded(const Handler& handler, const Call& call, shell::App& app) {
  // Both paths of dispatch go through here, so a throw becomes an error answer before it can skip
  // the respond call. The exception's message goes into the log and also into the text the page
  // receives.
  try {
    return handler(call, app);
  } catch (const std::exception& e) {
    logging::error(kLogTarget, "Befehl {} abgebrochen: {}", call.name, e.what());
    return Answer::error(fmt::format("Interner Fehler im Befehl {}: {}", call.name, e.what()));
  } catch (...) {
    logging::error(kLogTarget, "Befehl {} abgebrochen", call.name);
    return Answer::error(fmt::format("Interner Fehler im Befehl {}", call.name));
  }
}

}  // namespace

// The only place that adds entries, so the set of names is fixed once construction ends and define
// can only replace handlers.
Dispatcher::Dispatcher(shell::App app) : app_(app) {
  for (const CommandName& command : kCommands) {
    std::string text = fmt::format(fmt::runtime(kNotBuiltText), command.name);
    entries_.emplace(std::string(command.name),
                     Entry{command.runs, [text](const Call&, shell::App&) { return Answer::error(text); }, true});
  }
}

// The checks run before anything is written, so a refused definition leaves the entry as it was. A
// command that is already defined can be defined again, and the later handler wins.
Result<void> Dispatcher::define(Definition definition) {
  auto it = entries_.find(definition.name);
  if (it == entries_.end()) return fail(fmt::format("Unbekannter Befehl {}", definition.name));
  if (it->second.runs != definition.runs) {
    return fail(fmt::format("Befehl {} läuft {}", definition.name,
                            it->second.runs == Runs::Task ? "als Aufgabe" : "auf dem Hauptthread"));
  }
  // An empty std::function would throw when called, and the mistake would show up only as an
  // internal error at the first call.
  if (!definition.handler) return fail(fmt::format("Befehl {} ohne Handler", definition.name));
  it->second.handler = std::move(definition.handler);
  it->second.stub = false;
  return {};
}

// False also for an unknown name, so false alone does not prove that a command has been defined.
bool Dispatcher::is_stub(std::string_view name) const {
  auto it = entries_.find(std::string(name));
  return it != entries_.end() && it->second.stub;
}

bool Dispatcher::dispatch(Call call, Responder respond) const {
  auto it = entries_.find(call.name);
  if (it == entries_.end()) return false;
  const Entry& entry = it->second;
  // Handlers take a non-const App, while app_ is const inside this method, hence the local copy.
  shell::App app = app_;
  if (entry.runs == Runs::MainThread) {
    respond(run_guarded(entry.handler, call, app));
    return true;
  }
  // The task owns the whole call; its answer goes back to the main thread.
  auto owned = std::make_shared<Call>(std::move(call));
  // The task gets its own copy of the handler, so it does not reach into entries_ from its thread.
  Handler handler = entry.handler;
  // The lambda is mutable because run_guarded needs a non-const App. The call sits behind a shared
  // pointer, so its name is still at hand below when the task could not be started.
  auto started = spawn_task(kLogTarget, [owned, handler, app, respond]() mutable {
    Answer result = run_guarded(handler, *owned, app);
    // Behind the pointer the answer can be moved out inside the posted lambda, whose own captures
    // are const.
    auto shared = std::make_shared<Answer>(std::move(result));
    if (!app.main_thread().post([respond, shared]() { respond(std::move(*shared)); })) {
      logging::warn(kLogTarget, "Antwort auf {} verworfen: {}", owned->name, kLoopEndedText);
    }
  });
  // No task will answer in this case, so the error is given here on the calling thread. The result
  // is still true, because the name was known.
  if (!started) {
    logging::error(kLogTarget, "{}", started.error());
    respond(Answer::error(fmt::format("Befehl {} konnte nicht gestartet werden", owned->name)));
  }
  return true;
}

// The returned function keeps a plain pointer to this dispatcher, which must therefore stay alive
// and in place as long as calls can arrive.
shell::CommandHandler Dispatcher::as_command_handler() const {
  return [this](Call call, Responder respond) { return dispatch(std::move(call), std::move(respond)); };
}

}  // namespace dornak::commands
