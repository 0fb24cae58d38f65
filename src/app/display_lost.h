// The end of the program when its X display goes away (the X server ended): nothing can be shown
// any more, and GDK's own handler would end the program at once. A running recording's film is
// finished first, as at a quit, then the program ends with status 1.
#pragma once

#include "shell/shell.h"

namespace dornak::app {

// Watches the display for `app` while it lives: from its construction on, a broken X connection
// ends the program this way. One at a time.
class DisplayLoss {
 public:
  explicit DisplayLoss(const shell::App& app);
  ~DisplayLoss();
  DisplayLoss(const DisplayLoss&) = delete;
  DisplayLoss& operator=(const DisplayLoss&) = delete;
};

}  // namespace dornak::app
