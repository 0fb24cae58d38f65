// Reading the update configuration, the build's own entry, and the platform's part of it.
#include "updater/config.h"

#include <unistd.h>

#include <cerrno>

#include "updater/build_settings.h"

namespace dornak::updater {

namespace {

// The member under the camel-case key or, failing that, under the hyphenated one.
const json::Node* member(const json::Node& object, std::string_view camel, std::string_view hyphenated = {}) {
  // The camel-case spelling wins when both are present. A key that is there with a null value
  // counts as found, so the hyphenated one is then not consulted.
  if (const json::Node* found = object.get(camel)) return found;
  if (!hyphenated.empty()) return object.get(hyphenated);
  return nullptr;
}

// An absent or null flag reads as false; a value that read_bool refuses fails with the reader's
// text instead of falling back to false.
Result<bool> read_flag(const json::Node& object, std::string_view camel, std::string_view hyphenated) {
  const json::Node* node = member(object, camel, hyphenated);
  if (node == nullptr || node->is_null()) return false;
  auto value = json::read_bool(*node);
  if (!value) return fail(value.error().text());
  return *value;
}

// The scheme of a URL text, lower-cased: what precedes the first ':'.
std::string scheme_of(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos) return {};
  std::string scheme(url.substr(0, colon));
  for (char& c : scheme) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return scheme;
}

}  // namespace

Result<UpdateConfig> read_config(const json::Node& entry) {
  if (!entry.is_object()) return fail(json::invalid_type(entry, "struct Config").value().text());
  UpdateConfig config;

  // Absent and null both leave the list empty, and an empty list passes the scheme check below.
  if (const json::Node* endpoints = member(entry, "endpoints"); endpoints != nullptr && !endpoints->is_null()) {
    auto list = json::read_vector(*endpoints, json::read_string);
    if (!list) return fail(list.error().text());
    config.endpoints = std::move(*list);
  }
  // Unlike the other members, a null key is not skipped here but handed to read_string. Only an
  // absent one leaves the text empty without being read.
  if (const json::Node* pubkey = member(entry, "pubkey"); pubkey != nullptr) {
    auto text = json::read_string(*pubkey);
    if (!text) return fail(text.error().text());
    config.pubkey = std::move(*text);
  }

  // Each row ties the two spellings of a key to the field it sets through a member pointer, so a
  // new flag needs a field and one row here.
  struct Flag {
    std::string_view camel, hyphenated;
    bool UpdateConfig::*field;
  };
  constexpr Flag kFlags[] = {
      {"requireSignedVersion", "require-signed-version", &UpdateConfig::require_signed_version},
      {"allowDowngrades", "allow-downgrades", &UpdateConfig::allow_downgrades},
      {"dangerousInsecureTransportProtocol", "dangerous-insecure-transport-protocol",
       &UpdateConfig::dangerous_insecure_transport_protocol},
      {"dangerousAcceptInvalidCerts", "dangerous-accept-invalid-certs", &UpdateConfig::dangerous_accept_invalid_certs},
      {"dangerousAcceptInvalidHostnames", "dangerous-accept-invalid-hostnames",
       &UpdateConfig::dangerous_accept_invalid_hostnames},
  };
  for (const Flag& flag : kFlags) {
    auto value = read_flag(entry, flag.camel, flag.hyphenated);
    if (!value) return fail(value.error());
    config.*flag.field = *value;
  }

  // A "windows" member that is not an object is passed over without an error, while a wrong type
  // inside the object fails the whole read.
  if (const json::Node* windows = member(entry, "windows"); windows != nullptr && windows->is_object()) {
    if (const json::Node* args = member(*windows, "installerArgs", "installer-args"); args && !args->is_null()) {
      auto list = json::read_vector(*args, json::read_string);
      if (!list) return fail(list.error().text());
      config.windows.installer_args = std::move(*list);
    }
    if (const json::Node* mode = member(*windows, "installMode", "install-mode"); mode && !mode->is_null()) {
      auto text = json::read_string(*mode);
      if (!text) return fail(text.error().text());
      config.windows.install_mode = std::move(*text);
    }
  }

  // This has to come after the flag loop, because the flag that lifts the rule is itself read from
  // the entry. One endpoint with another scheme refuses the whole configuration, not just that
  // endpoint.
  if (!config.dangerous_insecure_transport_protocol) {
    for (const std::string& endpoint : config.endpoints) {
      if (scheme_of(endpoint) != "https") return fail(std::string(kInsecureEndpointText));
    }
  }
  return config;
}

json::Json builtin_config_json() {
  json::Json entry;
  // array() keeps the single endpoint a list, which is the form read_vector reads.
  entry["endpoints"] = json::Json::array({std::string(build::kEndpoint)});
  entry["pubkey"] = std::string(build::kPubkey);
  entry["requireSignedVersion"] = true;
  entry["windows"] = {{"installMode", "passive"}};
  return entry;
}

// The build's entry goes through the same checks as any other. As it doesn't set the
// insecure-transport flag, a build endpoint without https makes this fail.
Result<UpdateConfig> builtin_config() { return read_config(json::from_json(builtin_config_json())); }

// The choice is made by the preprocessor, so it names the processor the program was compiled for,
// and an unlisted one stops the build.
std::string_view architecture() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "i686";
#elif defined(__arm__)
  return "armv7";
#elif defined(__riscv) && __riscv_xlen == 64
  return "riscv64";
#else
#error "unsupported processor architecture"
#endif
}

// 24 characters of prefix, then the format's three letters.
const char kBundleMarker[28] = "DORNAK_PACKAGE_FORMAT_ISUNK";

// The length must be 27, the 24 prefix characters plus three letters; the array has 28 to hold the
// terminating zero. The prefix itself is not compared. "SHORT_DEB" has 9 characters and gives
// "app" despite its ending.
std::string_view bundle_type_from_marker(std::string_view marker) {
  if (marker.size() != 27) return "app";
  const std::string_view letters = marker.substr(24);
  if (letters == "DEB") return "deb";
  if (letters == "RPM") return "rpm";
  if (letters == "APP") return "appimage";
  if (letters == "MSI") return "msi";
  if (letters == "NSS") return "nsis";
  return "app";
}

std::string_view bundle_type() {
  // Read through a volatile pointer so that the compiler cannot fold a marker rewritten in the binary.
  const char* volatile marker = kBundleMarker;
  // The view's length runs up to the first zero byte, so a rewritten marker has to keep all 27
  // characters or it is taken for "app".
  return bundle_type_from_marker(std::string_view(marker));
}

// The more specific key comes first, for example "linux-x86_64-deb" before "linux-x86_64".
std::vector<std::string> platform_keys(std::string_view target, std::string_view arch, std::string_view bundle) {
  return {fmt::format("{}-{}-{}", target, arch, bundle), fmt::format("{}-{}", target, arch)};
}

Result<std::filesystem::path, std::error_code> running_program() {
  // With the error_code overload a failed read comes back as a result rather than a thrown
  // filesystem_error.
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return tl::unexpected(error);
  return path;
}

Result<std::filesystem::path, UpdaterError> install_path_for(const std::filesystem::path& program) {
  // A bare name such as "dornak" has no parent, and the root "/" is its own parent; neither gives
  // a folder to replace. Only the path's text is examined, not the disk.
  if (!program.has_parent_path() || program.parent_path() == program) {
    return tl::unexpected(UpdaterError::no_install_path());
  }
  return program.parent_path();
}

}  // namespace dornak::updater
