// Minisign verification with libsodium. The archive is verified from memory before anything on
// disk is touched; every refusal carries the reason the user is shown.
#include "updater/signature.h"

#include <glib.h>
#include <sodium.h>

#include <array>
#include <cstring>
#include <optional>
#include <vector>

#include "updater/base64.h"
#include "updater/version.h"

namespace dornak::updater {
namespace {

// Unwraps the key and the signature from Base64 text into fixed-size records, then checks them in
// a set order: matching key ids, the signature over the archive, the global signature over the
// trusted comment, and last the version that comment names. The version comes last because the
// global signature is what vouches for the comment's text. The first step that fails decides the
// error returned.
constexpr std::string_view kInvalidEncoding = "Invalid encoding in minisign data";
constexpr std::string_view kUnsupportedAlgorithm = "This signature algorithm is not supported by this implementation";
constexpr std::string_view kOtherKey = "The signature was created with a different key than the one provided";
constexpr std::string_view kVerificationFailed = "The signature verification failed";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// tl::unexpected converts to a Result of whatever value type, so functions returning different
// results share these two helpers.
tl::unexpected<UpdaterError> refuse(UpdaterError error) { return tl::unexpected(std::move(error)); }
tl::unexpected<UpdaterError> bad(std::string_view text) {
  return refuse(UpdaterError::bad_signature(std::string(text)));
}

// Base64 to bytes to UTF-8 text, the two outer layers of the key and of the signature.
Result<std::string, UpdaterError> decode_text(std::string_view base64) {
  auto bytes = base64_decode(base64);
  if (!bytes) return refuse(UpdaterError::signature_encoding(bytes.error()));
  std::string text(bytes->begin(), bytes->end());
  // The explicit length makes GLib refuse embedded zero bytes as well as malformed UTF-8.
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    return refuse(UpdaterError::signature_not_text(std::string(base64)));
  }
  return text;
}

// The text's lines, each ended by a line feed; a carriage return before it is dropped.
std::vector<std::string_view> split_lines(std::string_view text) {
  // The views point into the caller's text, which must outlive them. A final line feed adds no
  // empty line: "a\r\nb\n" gives "a" and "b".
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    // Without this break, npos + 1 would wrap to 0, nothing would be removed, and the loop would
    // not end.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// The exact size is what keeps the callers' fixed offsets and memcpy calls in bounds. The
// decoder's own message is dropped here, whereas decode_text passes it on.
std::optional<std::vector<std::uint8_t>> inner_base64(std::string_view line, std::size_t expected_size) {
  auto bytes = base64_decode(line);
  if (!bytes || bytes->size() != expected_size) return std::nullopt;
  return std::move(*bytes);
}

// Indexes two bytes unchecked, so it must run after inner_base64 has fixed the length.
bool known_algorithm(const std::vector<std::uint8_t>& bytes) {
  return bytes[0] == 'E' && (bytes[1] == 'd' || bytes[1] == 'D');
}

// Decoded layout: 2 algorithm bytes, 8 of key id, 32 of key, 42 in all.
struct PublicKey {
  std::array<std::uint8_t, 8> key_id;
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> key;
};

Result<PublicKey, UpdaterError> parse_public_key(std::string_view text) {
  const auto lines = split_lines(text);
  // The first line is a free comment and is not looked at; empty text yields no lines and ends
  // here.
  if (lines.size() < 2) return bad(kInvalidEncoding);
  auto bytes = inner_base64(lines[1], 42);
  if (!bytes) return bad(kInvalidEncoding);
  if (!known_algorithm(*bytes)) return bad(kUnsupportedAlgorithm);
  PublicKey key{};
  std::memcpy(key.key_id.data(), bytes->data() + 2, 8);
  std::memcpy(key.key.data(), bytes->data() + 10, key.key.size());
  return key;
}

// The second line decodes to 2 + 8 + 64 = 74 bytes; the trusted comment and the global signature
// come from the third and fourth lines.
struct Signature {
  bool prehashed;
  std::array<std::uint8_t, 8> key_id;
  std::array<std::uint8_t, crypto_sign_BYTES> signature;
  std::string trusted_comment;
  std::array<std::uint8_t, crypto_sign_BYTES> global_signature;
};

Result<Signature, UpdaterError> parse_signature(std::string_view text) {
  const auto lines = split_lines(text);
  if (lines.size() < 4) return bad(kInvalidEncoding);
  auto bytes = inner_base64(lines[1], 74);
  if (!bytes || !lines[2].starts_with(kTrustedPrefix)) return bad(kInvalidEncoding);
  auto global = inner_base64(lines[3], crypto_sign_BYTES);
  if (!global) return bad(kInvalidEncoding);
  // Judged after the structure checks, so a file that is both malformed and of a foreign algorithm
  // reports the encoding.
  if (!known_algorithm(*bytes)) return bad(kUnsupportedAlgorithm);
  Signature sig{};
  sig.prehashed = (*bytes)[1] == 'D';
  std::memcpy(sig.key_id.data(), bytes->data() + 2, 8);
  std::memcpy(sig.signature.data(), bytes->data() + 10, sig.signature.size());
  // Stored without its prefix, since the global signature covers the comment's text alone.
  sig.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  std::memcpy(sig.global_signature.data(), global->data(), sig.global_signature.size());
  return sig;
}

std::string_view strip_leading_v(std::string_view s) {
  while (s.starts_with('v')) s.remove_prefix(1);
  return s;
}

}  // namespace

Result<void, UpdaterError> check_signed_version(std::string_view trusted_comment, std::string_view version,
                                                bool require_signed_version) {
  std::optional<std::string_view> signed_version;
  std::size_t start = 0;
  // The bound includes size() so that an empty last field, after a closing tab, is still a valid
  // substr. For "timestamp:1\tversion:1.4.0" the tab is at 11, start becomes 12, and the next
  // field yields 1.4.0.
  while (start <= trusted_comment.size()) {
    const auto tab = trusted_comment.find('\t', start);
    const auto field =
        trusted_comment.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start);
    if (field.starts_with("version:")) {
      signed_version = field.substr(8);
      break;  // the first such field decides
    }
    if (tab == std::string_view::npos) break;
    start = tab + 1;
  }
  if (!signed_version) {
    // The flag excuses a missing version only; one that is present must match either way.
    if (!require_signed_version) return {};
    return refuse(UpdaterError::version_not_signed());
  }
  const auto a = parse_version(strip_leading_v(*signed_version));
  const auto b = parse_version(strip_leading_v(version));
  // If either side does not parse, the unstripped texts are compared, so "v1.4" and "1.4" differ
  // while "v1.4.0" and "1.4.0" agree.
  const bool same = (a && b) ? *a == *b : *signed_version == version;
  if (same) return {};
  return refuse(UpdaterError::signed_version_differs(std::string(*signed_version), std::string(version)));
}

Result<void, UpdaterError> verify_signature(const SignatureCheck& check, std::span<const std::uint8_t> archive) {
  // sodium_init returns 1 when already initialised, so repeated calls pass.
  if (sodium_init() < 0) return bad(kVerificationFailed);

  auto key_text = decode_text(check.pubkey);
  if (!key_text) return tl::unexpected(key_text.error());
  auto key = parse_public_key(*key_text);
  if (!key) return tl::unexpected(key.error());

  auto sig_text = decode_text(check.signature);
  if (!sig_text) return tl::unexpected(sig_text.error());
  auto sig = parse_signature(*sig_text);
  if (!sig) return tl::unexpected(sig.error());

  // Comparing ids first tells a wrong key apart from altered content, which would otherwise both
  // end as kVerificationFailed.
  if (sig->key_id != key->key_id) return bad(kOtherKey);

  int verified;
  if (sig->prehashed) {
    // The prehashed form signs the full 64-byte digest, hashed without a key; a shorter digest
    // would not verify.
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(), archive.data(), archive.size(), nullptr, 0);
    verified = crypto_sign_verify_detached(sig->signature.data(), digest.data(), digest.size(), key->key.data());
  } else {
    verified = crypto_sign_verify_detached(sig->signature.data(), archive.data(), archive.size(), key->key.data());
  }
  if (verified != 0) return bad(kVerificationFailed);

  // The global signature binds the trusted comment (and with it the version) to the signature.
  std::vector<std::uint8_t> signed_comment(sig->signature.begin(), sig->signature.end());
  // The order matters: the 64 signature bytes, then the comment.
  signed_comment.insert(signed_comment.end(), sig->trusted_comment.begin(), sig->trusted_comment.end());
  if (crypto_sign_verify_detached(sig->global_signature.data(), signed_comment.data(), signed_comment.size(),
                                  key->key.data()) != 0) {
    return bad(kVerificationFailed);
  }
  return check_signed_version(sig->trusted_comment, check.version, check.require_signed_version);
}

}  // namespace dornak::updater
