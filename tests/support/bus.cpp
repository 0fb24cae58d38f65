// The private bus: dbus-daemon started with a configuration written here.
#include "support/bus.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace dornak::testing {

// Starts a dbus-daemon as a child process and learns its address through a pipe. The constructor
// returns only after the daemon has printed that address, so clients can connect at once; the
// destructor ends the child and waits for it.
PrivateBus::PrivateBus() {
  auto config = dir_ / "session.conf";
  std::ofstream(config) << "<busconfig><type>session</type><listen>unix:dir=" << dir_.path().string()
                        << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                           "<allow own=\"*\"/></policy></busconfig>\n";
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe");
  pid_ = fork();
  if (pid_ == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    std::string arg = "--config-file=" + config.string();
    execlp("dbus-daemon", "dbus-daemon", arg.c_str(), "--nofork", "--print-address=1", static_cast<char*>(nullptr));
    _exit(127);
  }
  // Without this the read below would never see the end of the pipe if the daemon exits early.
  close(out[1]);
  char buffer[512];
  std::string line;
  ssize_t n;
  while (line.find('\n') == std::string::npos && (n = read(out[0], buffer, sizeof buffer)) > 0) line.append(buffer, n);
  close(out[0]);
  if (line.empty()) throw std::runtime_error("dbus-daemon gave no address");
  // The address may arrive in pieces; everything from the newline on is cut off.
  address_ = line.substr(0, line.find('\n'));
}

PrivateBus::~PrivateBus() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

}  // namespace dornak::testing
