// The release feed: the updater built for one check, the request to each release endpoint, the
// release manifest, the version rule and the platform keys, which together yield an
// AvailableUpdate, no update, or an UpdaterError.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/log.h"
#include "core/result.h"
#include "updater/errors.h"
#include "updater/host.h"
#include "updater/http.h"
#include "updater/update.h"
#include "updater/version.h"

namespace dornak::updater {

// Log target of the feed's own lines.
inline constexpr std::string_view kFeedLogTarget = logging::target<"updater::feed">;

enum class VersionRule { Newer, Different };

// Made afresh for each check and dropped when it ends.
struct Updater {
  std::vector<std::string> endpoints;  // never empty
  Version current_version;
  std::string target;
  std::string arch;
  std::string bundle_type;
  Headers headers;
  std::optional<std::string> proxy;
  bool no_proxy = false;
  std::optional<std::chrono::milliseconds> timeout;
  VersionRule rule = VersionRule::Newer;
  std::filesystem::path install_path;
  UpdaterContext context;
  HttpSettings http;

  // "<target>-<arch>-<bundle type>", then "<target>-<arch>".
  std::vector<std::string> platform_keys() const;
};

// NoEndpoint, SystemFailure (the program's path unknown) or NoInstallPath.
Result<Updater, UpdaterError> build_updater(const Host& host);

// One download of a release.
struct Download {
  std::string url;  // absolute
  std::string signature;
};

// A release manifest as read.
struct Release {
  Version version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  // The map form: downloads by platform key (present even when empty).
  std::optional<std::vector<std::pair<std::string, Download>>> platforms;
  // The flat form: one download for every platform.
  std::optional<Download> flat;
};

// Reads a manifest (object form, or an array of six values). The error is the reader's message,
// without line or column.
Result<Release> read_manifest(const json::Node& value);

// An endpoint with its placeholders ({{current_version}}, {{target}}, {{arch}}, {{bundle_type}},
// plain or percent-encoded) filled in; not yet parsed.
std::string request_url(std::string_view endpoint, const Updater& updater);

// Asks the endpoints in order; BadEndpoint, Transport, BadManifest, NoRelease or NoPlatform.
Result<std::optional<AvailableUpdate>, UpdaterError> check_release(const Updater& updater);

}  // namespace dornak::updater
