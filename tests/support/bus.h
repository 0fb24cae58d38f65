// A private D-Bus session bus for tests: its own dbus-daemon with no service files, so that no
// name is ever activated behind the test's back. Stopped when the object goes.
#pragma once

#include <sys/types.h>

#include <string>

#include "support/scratch.h"

namespace dornak::testing {

class PrivateBus {
 public:
  PrivateBus();
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  const std::string& address() const { return address_; }

 private:
  ScratchDir dir_{"dornak-bus"};
  pid_t pid_ = -1;
  std::string address_;
};

}  // namespace dornak::testing
