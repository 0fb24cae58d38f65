// The private X server: Xvfb writes its display number to the pipe it is given.
#include "support/xvfb.h"

#include <signal.h>

namespace dornak::testing {

PrivateXvfb::PrivateXvfb(const std::string& size)
    : server_({"Xvfb", "-displayfd", "1", "-screen", "0", size + "x24", "-nolisten", "tcp", "+extension", "RANDR",
               "+extension", "MIT-SHM"},
              {}, /*quiet=*/true) {
  if (!server_.started()) return;
  const std::string number = read_line(server_.out, std::chrono::seconds(10));
  if (!number.empty()) display_ = ":" + number;
}

PrivateXvfb::~PrivateXvfb() {
  if (server_.pid > 0) kill(server_.pid, SIGTERM);
}

}  // namespace dornak::testing
