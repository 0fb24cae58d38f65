// Child processes for the tests: one to talk to over its standard input and output, or one run
// to its end for its exit status.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace dornak::testing {

// One line from `fd` (without its line feed) within `limit`; empty on timeout or end of file.
std::string read_line(int fd, std::chrono::milliseconds limit);

// A running program with a pipe to its standard input (`in`) and one from its standard output
// (`out`); its standard error is the test's unless `quiet`. When the object goes, the pipes close, the program
// gets a second to end and is then killed.
struct Child {
  pid_t pid = -1;
  int in = -1;
  int out = -1;

  // `argv[0]` is a path or a name looked up in PATH; `env` entries ("NAME=value") replace or
  // add to the test's environment.
  explicit Child(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}, bool quiet = false);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid > 0; }
  // Kills the program at once and reaps it.
  void kill_now();
};

// Runs `argv` (no shell) to its end; its exit status, or -1 when it could not run or was killed.
int run(const std::vector<std::string>& argv);

}  // namespace dornak::testing
