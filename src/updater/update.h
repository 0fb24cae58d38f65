// AvailableUpdate: an update that a check found, with everything the installation needs to fetch,
// verify and put it in place.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/main_thread.h"
#include "updater/config.h"

namespace dornak::updater {

// The updater's copy of its configuration and the way to run a job on the main thread.
struct UpdaterContext {
  UpdateConfig config;
  std::shared_ptr<MainThread> main_thread;  // may be null in tests that never install
};

struct AvailableUpdate {
  std::optional<std::string> notes;
  std::string current_version;          // the running version, semantic-version text
  std::string version;                  // the release's version, semantic-version text without a leading "v"
  std::optional<std::string> pub_date;  // RFC 3339 date-time with offset, as the manifest wrote it
  std::string target;                   // the operating system ("linux"), not the platform key
  std::string download_url;
  std::string signature;  // minisign signature as the manifest gave it (Base64 text)
  json::Json manifest;    // the endpoint's whole answer
  // Request settings that the download reuses.
  std::optional<std::chrono::milliseconds> timeout;
  std::optional<std::string> proxy;
  bool no_proxy = false;
  std::vector<std::pair<std::string, std::string>> headers;
  HttpSettings http;
  std::filesystem::path install_path;  // the installed application folder
  UpdaterContext context;
};

}  // namespace dornak::updater
