// The release signature check: a minisign signature (Ed25519, prehashed with BLAKE2b-512 or over
// the plain content) made with the built-in key, whose trusted comment names the version that the
// release feed announced.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"

namespace dornak::updater {

struct SignatureError {
  enum class Kind {
    Encoding,          // the outer Base64 of the key or the signature is malformed
    NotText,           // it decodes to bytes that are no UTF-8 (carries the Base64 text)
    Bad,               // minisign data malformed, foreign algorithm, other key, or no match
    VersionDiffers,    // the trusted comment names another version
    VersionNotSigned,  // the trusted comment names no version, which the configuration requires
  };
  Kind kind;
  std::string text;
};

struct SignatureCheck {
  std::string_view signature;  // Base64 of a minisign signature file, as the manifest gives it
  std::string_view version;    // the version the release feed announced
  std::string_view pubkey;     // Base64 of a minisign public-key file, built into the program
  bool require_signed_version = true;
};

// Checks `archive` against the signature; reads only memory.
Result<void, SignatureError> verify_signature(const SignatureCheck& check, std::span<const std::uint8_t> archive);

// The signed-version rule alone: whether `trusted_comment` names `version`.
Result<void, SignatureError> check_signed_version(std::string_view trusted_comment, std::string_view version,
                                                  bool require_signed_version);

// Whether `text` is a semantic version as Semantic Versioning 2.0.0 writes one.
bool is_semver(std::string_view text);

}  // namespace dornak::updater
