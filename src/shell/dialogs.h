// Waiting for the shell's file dialogs from a worker thread: the dialog is shown on the main
// thread by the shell's one provider, and the worker waits for the user's answer.
#pragma once

#include <string>
#include <vector>

#include "core/result.h"
#include "shell/shell.h"

namespace dornak::shell {

inline constexpr std::string_view kNoDialogText = "Der Dialog zum Öffnen ist nicht verfügbar";

// The chosen paths of an open dialog (a folder picker with `directory`), empty when the user
// cancelled. Not on the main thread, which shows the dialog meanwhile. Gives up once the loop has
// ended, when the answer can no longer come.
Result<std::vector<std::string>> wait_for_open(const App& app, const FileDialogOptions& options);

}  // namespace dornak::shell
