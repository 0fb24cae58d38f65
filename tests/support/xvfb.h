// An X server of the test's own, without a window manager: Xvfb of a given size with RANDR and
// MIT-SHM, on a display number it picks itself (-displayfd). Ended when the object goes.
#pragma once

#include <string>

#include "support/process.h"

namespace dornak::testing {

class PrivateXvfb {
 public:
  // `size` as "WIDTHxHEIGHT"; the screen has 24 bits a pixel.
  explicit PrivateXvfb(const std::string& size);
  ~PrivateXvfb();
  PrivateXvfb(const PrivateXvfb&) = delete;
  PrivateXvfb& operator=(const PrivateXvfb&) = delete;

  // ":N", or empty when the server did not start.
  const std::string& display() const { return display_; }
  // The server's process, for tests that stop or kill it under a client.
  Child& server() { return server_; }

 private:
  Child server_;
  std::string display_;
};

}  // namespace dornak::testing
