// The native file dialogs of GTK: a save and an open dialog, each belonging to the window that
// asked for it, answered without blocking the loop.
#pragma once

#include <functional>

#include "shell/shell.h"

typedef struct _GtkWindow GtkWindow;

namespace dornak::shell {

// `parent_of` finds the native window of a label (nullptr for none).
std::shared_ptr<DialogProvider> gtk_dialogs(std::function<GtkWindow*(std::string_view label)> parent_of);

}  // namespace dornak::shell
