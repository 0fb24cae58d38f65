// An open dialog's answer, waited for off the main thread.
#include "shell/dialogs.h"

#include <chrono>
#include <future>
#include <memory>

namespace dornak::shell {

Result<std::vector<std::string>> wait_for_open(const App& app, const FileDialogOptions& options) {
  auto answer = std::make_shared<std::promise<std::vector<std::string>>>();
  auto future = answer->get_future();
  const bool posted = app.main_thread().post([app, options, answer]() mutable {
    auto dialogs = app.shell().dialogs();
    if (!dialogs) return;  // the promise breaks and the waiter learns it
    dialogs->open(options, [answer](std::vector<std::string> paths) { answer->set_value(std::move(paths)); });
  });
  answer.reset();
  if (!posted) return fail(std::string(kLoopEndedText));
  while (future.wait_for(std::chrono::milliseconds(200)) != std::future_status::ready) {
    if (!app.main_thread().post([] {})) return fail(std::string(kLoopEndedText));
  }
  try {
    return future.get();
  } catch (const std::future_error&) {
    return fail(std::string(kNoDialogText));
  }
}

}  // namespace dornak::shell
