// Spawning the tests' child processes.
#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

// Starts programs with posix_spawnp and reaps them with waitpid. A Child keeps the parent's ends
// of two pipes, so a test writes to in and hands out to read_line for the answers. run sets up no
// pipes and waits for the program to end. Both pass arguments through pointers, whose result
// points into strings that must stay alive and unchanged until the spawn.
extern char** environ;

namespace dornak::testing {

// Reads one byte at a time, so whatever follows the line feed stays in the pipe for the next call.
// A partial line is dropped on timeout or end of file.
std::string read_line(int fd, std::chrono::milliseconds limit) {
  std::string line;
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    char ch;
    if (read(fd, &ch, 1) != 1) break;
    if (ch == '\n') return line;
    line += ch;
  }
  return {};
}

namespace {

std::vector<std::string> environment_with(const std::vector<std::string>& overrides) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    // The name keeps its '=', so HOME=/a gives HOME= and an override HOMEDIR=/b does not replace
    // it.
    const std::string name = entry.substr(0, entry.find('=') + 1);
    bool replaced = false;
    for (const auto& o : overrides) replaced = replaced || o.compare(0, name.size(), name) == 0;
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), overrides.begin(), overrides.end());
  return env;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

Child::Child(const std::vector<std::string>& argv, const std::vector<std::string>& env, bool quiet) {
  int to_child[2], from_child[2];
  if (pipe(to_child) != 0) return;
  if (pipe(from_child) != 0) {
    close(to_child[0]);
    close(to_child[1]);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
  // If the child kept the writing end of its own input, it would never see end of file there.
  posix_spawn_file_actions_addclose(&actions, to_child[1]);
  posix_spawn_file_actions_addclose(&actions, from_child[0]);
  if (quiet) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> args = argv, envs = environment_with(env);
  auto argp = pointers(args), envp = pointers(envs);
  if (posix_spawnp(&pid, argp[0], &actions, nullptr, argp.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  close(to_child[0]);
  // While the parent held this writing end, out could not reach end of file.
  close(from_child[1]);
  in = to_child[1];
  out = from_child[0];
}

Child::~Child() {
  if (in >= 0) close(in);
  if (out >= 0) close(out);
  if (pid > 0) {
    // 40 waits of 25 ms give the program about a second to react to its closed input.
    for (int i = 0; i < 40 && waitpid(pid, nullptr, WNOHANG) == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    kill_now();
  }
}

void Child::kill_now() {
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  // Makes a second call do nothing.
  pid = -1;
}

int run(const std::vector<std::string>& argv) {
  std::vector<std::string> args = argv;
  auto argp = pointers(args);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argp[0], nullptr, nullptr, argp.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace dornak::testing
