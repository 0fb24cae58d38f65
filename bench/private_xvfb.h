// An X server of the benchmark's own, of a given size, on a display number it picks itself
// (-displayfd), with RANDR and MIT-SHM; ended when the object goes.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>

extern char** environ;

class PrivateXvfb {
 public:
  // `size` as "WIDTHxHEIGHT".
  explicit PrivateXvfb(const std::string& size) {
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const std::string screen = size + "x24";
    const char* argv[] = {"/usr/bin/Xvfb", "-displayfd", "3",       "-screen",    "0",     screen.c_str(), "-nolisten",
                          "tcp",           "+extension", "MIT-SHM", "+extension", "RANDR", nullptr};
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    pollfd ready{fds[0], POLLIN, 0};
    char ch = 0;
    while (poll(&ready, 1, 10000) > 0 && read(fds[0], &ch, 1) == 1 && ch != '\n') number_ += ch;
    close(fds[0]);
  }
  ~PrivateXvfb() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  PrivateXvfb(const PrivateXvfb&) = delete;
  PrivateXvfb& operator=(const PrivateXvfb&) = delete;

  // ":N", or none when the server did not start.
  std::optional<std::string> display() const {
    if (number_.empty()) return std::nullopt;
    return ":" + number_;
  }

 private:
  pid_t pid_ = -1;
  std::string number_;
};
