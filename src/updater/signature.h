// The release signature check: a minisign signature (Ed25519, prehashed with BLAKE2b-512 or over
// the plain content) made with the built-in key, whose trusted comment names the version that the
// release feed announced.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"
#include "updater/errors.h"

namespace dornak::updater {

struct SignatureCheck {
  std::string_view signature;  // Base64 of a minisign signature file, as the manifest gives it
  std::string_view version;    // the version the release feed announced
  std::string_view pubkey;     // Base64 of a minisign public-key file, built into the program
  bool require_signed_version = true;
};

// Checks `archive` against the signature; reads only memory.
Result<void, UpdaterError> verify_signature(const SignatureCheck& check, std::span<const std::uint8_t> archive);

// The signed-version rule alone: whether `trusted_comment` names `version`.
Result<void, UpdaterError> check_signed_version(std::string_view trusted_comment, std::string_view version,
                                                bool require_signed_version);

}  // namespace dornak::updater
