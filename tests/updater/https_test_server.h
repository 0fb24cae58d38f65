// A real HTTPS server on 127.0.0.1 for tests (https_server.py beside this file), with a
// certificate authority made fresh for each server. Trust ca_file() to talk to it; the server
// ends with this object. See https_server.py for the paths that misbehave on purpose.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "support/scratch.h"

#ifndef DORNAK_PYTHON3
#define DORNAK_PYTHON3 "python3"
#endif

namespace dornak::testing {

class HttpsTestServer {
 public:
  struct Options {
    // Issue the server certificate for this host name only (the wrong host for 127.0.0.1).
    std::string cert_host;
  };

  HttpsTestServer() : HttpsTestServer(Options{}) {}
  explicit HttpsTestServer(const Options& options) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const std::string script = std::string(DORNAK_SOURCE_DIR) + "/tests/updater/https_server.py";
    std::vector<std::string> args = {DORNAK_PYTHON3, script, "--dir", dir_.path().string()};
    if (!options.cert_host.empty()) {
      args.push_back("--cert-host");
      args.push_back(options.cert_host);
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {  // only async-signal-safe calls until exec
      dup2(out[1], STDOUT_FILENO);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    close(out[1]);

    // Wait for "PORT <n>\n".
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (line.find('\n') == std::string::npos) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{out[0], POLLIN, 0};
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buffer[64];
      const ssize_t n = read(out[0], buffer, sizeof buffer);
      if (n <= 0) break;
      line.append(buffer, static_cast<std::size_t>(n));
    }
    close(out[0]);
    if (!line.starts_with("PORT ")) {
      stop();
      throw std::runtime_error("the HTTPS test server did not start");
    }
    port_ = std::stoi(line.substr(5));
  }

  ~HttpsTestServer() { stop(); }
  HttpsTestServer(const HttpsTestServer&) = delete;
  HttpsTestServer& operator=(const HttpsTestServer&) = delete;

  int port() const { return port_; }
  // https://127.0.0.1:<port>/<path>
  std::string url(std::string_view path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + "/" +
           std::string(path.starts_with('/') ? path.substr(1) : path);
  }
  std::filesystem::path ca_file() const { return dir_ / "ca.pem"; }
  // The folder whose files are served.
  std::filesystem::path root() const { return dir_ / "www"; }
  // Writes a file to be served at /<name>.
  void put(std::string_view name, std::string_view content) const {
    const auto path = root() / std::string(name);
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  }
  // One JSON line per request received: {"method","path","headers"}.
  std::vector<std::string> requests() const {
    std::vector<std::string> lines;
    std::ifstream in(dir_ / "requests.log");
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }

 private:
  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
      pid_ = -1;
    }
  }

  ScratchDir dir_{"dornak-https"};
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace dornak::testing
