// The update configuration: the "updater" entry of the built-in configuration (endpoints, public
// key, flags), the request limits of the HTTP client, and what the platform contributes (target,
// architecture, bundle type, the installed folder).
//
// The endpoint and the public key are build settings (CMake cache variables
// DORNAK_UPDATER_ENDPOINT and DORNAK_UPDATER_PUBKEY), so that test builds and releases each use
// their own.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "updater/errors.h"

namespace dornak::updater {

struct WindowsConfig {
  std::vector<std::string> installer_args;
  std::optional<std::string> install_mode;
};

struct UpdateConfig {
  std::vector<std::string> endpoints;  // asked in this order
  std::string pubkey;                  // Base64 of a minisign public-key file; the check does not use it
  bool require_signed_version = false;
  bool allow_downgrades = false;
  bool dangerous_insecure_transport_protocol = false;
  bool dangerous_accept_invalid_certs = false;
  bool dangerous_accept_invalid_hostnames = false;
  WindowsConfig windows;  // no effect on Linux
};

// Reads an "updater" entry. Keys may be written in camel case or hyphenated ("allowDowngrades",
// "allow-downgrades"); other keys are ignored; an absent flag is false. While
// "dangerousInsecureTransportProtocol" is off, an endpoint whose scheme is not https fails with
// kInsecureEndpointText, which stops the assembly of the application.
Result<UpdateConfig> read_config(const json::Node& entry);
// The entry as this build carries it (endpoint and key from the build settings).
json::Json builtin_config_json();
// builtin_config_json() read by read_config.
Result<UpdateConfig> builtin_config();

// Limits of the HTTP client, which keep a server that never answers, stalls or answers without end
// from holding a check or a download for ever. Tests set small ones and their own trust anchors.
struct HttpSettings {
  // PEM file of the certificate authorities to trust; the system's store when none.
  std::optional<std::filesystem::path> ca_file;
  std::chrono::milliseconds connect_timeout{15000};
  // A transfer slower than low_speed_bytes per second for low_speed_time is abandoned.
  long low_speed_bytes = 1;
  std::chrono::seconds low_speed_time{30};
  // The whole manifest request, from connecting to the last byte of the body.
  std::chrono::milliseconds manifest_timeout{60000};
  // A manifest body larger than this is refused unread.
  std::size_t max_manifest_bytes = 1 << 20;
  // A release archive larger than this is refused: the manifest is not signed, so its download URL
  // may point at a body without end.
  std::uint64_t max_download_bytes = std::uint64_t{512} << 20;
  // The whole download may take download_base_time and one second more for every
  // download_floor_rate bytes of its size (the announced length, else what has arrived): a server
  // that sends a byte now and then stays above the low-speed limit, but keeps no installation
  // waiting for hours.
  std::chrono::seconds download_base_time{120};
  std::uint64_t download_floor_rate = std::uint64_t{16} << 10;
};

// The operating-system name in platform keys and the {{target}} placeholder.
inline constexpr std::string_view kTarget = "linux";
// The processor architecture this program was built for.
std::string_view architecture();

// The packaging marker: a fixed prefix of 24 characters and three letters naming the package
// format. Packaging may rewrite the letters in the binary; this build's are "UNK".
extern const char kBundleMarker[28];
// "deb", "rpm", "appimage", "msi", "nsis", or "app" for anything else (and for a marker of the
// wrong length).
std::string_view bundle_type_from_marker(std::string_view marker);
std::string_view bundle_type();

// The platform keys tried in a manifest's "platforms" map, in this order:
// "<target>-<arch>-<bundle type>", then "<target>-<arch>".
std::vector<std::string> platform_keys(std::string_view target, std::string_view arch, std::string_view bundle_type);

// An installed application is a folder holding the program and this marker file; the installation
// refuses to replace a folder without it.
inline constexpr std::string_view kInstallMarkerFile = ".dornak-install";

// The path of the running program (/proc/self/exe).
Result<std::filesystem::path, std::error_code> running_program();
// The folder an update replaces: the folder that holds the program. NoInstallPath when the path
// has no parent folder.
Result<std::filesystem::path, UpdaterError> install_path_for(const std::filesystem::path& program);

}  // namespace dornak::updater
