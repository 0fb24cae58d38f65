// The failures of the application updater: one closed set of kinds, each with its fixed English
// text, and the German sentence that a failed update search shows the user.
//
// A kind that wraps an inner component's failure (the operating system, the HTTP client, the URL
// parser, the manifest reader, the signature check, the base64 decoder) carries that component's
// text and shows it unchanged. The texts live in one table in errors.cpp.
#pragma once

#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace dornak::updater {

enum class ErrorKind {
  // building the updater and checking the release feed
  NoEndpoint,
  SystemFailure,
  NoInstallPath,
  BadEndpoint,
  Transport,
  BadManifest,
  NoRelease,
  NoPlatform,
  // downloading, verifying and installing
  DownloadFailed,
  SignatureEncoding,
  SignatureNotText,
  BadSignature,
  SignedVersionDiffers,
  VersionNotSigned,
  TempDirElsewhere,
  RestoreFailed,
};

class UpdaterError {
 public:
  // Kinds that carry nothing.
  static UpdaterError no_endpoint() { return UpdaterError(ErrorKind::NoEndpoint); }
  static UpdaterError no_install_path() { return UpdaterError(ErrorKind::NoInstallPath); }
  static UpdaterError no_release() { return UpdaterError(ErrorKind::NoRelease); }
  static UpdaterError version_not_signed() { return UpdaterError(ErrorKind::VersionNotSigned); }
  static UpdaterError temp_dir_elsewhere() { return UpdaterError(ErrorKind::TempDirElsewhere); }

  // An operating-system error: "<description> (os error N)".
  static UpdaterError system(std::error_code error);
  static UpdaterError system(int errno_value) { return system(std::error_code(errno_value, std::system_category())); }
  // An error that the updater or its archive reader makes itself: the message alone.
  static UpdaterError system_message(std::string message) {
    return UpdaterError(ErrorKind::SystemFailure, std::move(message));
  }

  // Wrapping kinds: `inner` is the inner component's text, shown unchanged.
  static UpdaterError bad_endpoint(std::string inner) { return UpdaterError(ErrorKind::BadEndpoint, std::move(inner)); }
  static UpdaterError transport(std::string inner) { return UpdaterError(ErrorKind::Transport, std::move(inner)); }
  static UpdaterError bad_manifest(std::string inner) { return UpdaterError(ErrorKind::BadManifest, std::move(inner)); }
  static UpdaterError signature_encoding(std::string inner) {
    return UpdaterError(ErrorKind::SignatureEncoding, std::move(inner));
  }
  static UpdaterError bad_signature(std::string inner) {
    return UpdaterError(ErrorKind::BadSignature, std::move(inner));
  }

  // The platform keys tried, in the order tried.
  static UpdaterError no_platform(std::vector<std::string> keys_tried);
  // "Download request failed with status: 404 Not Found" and the like.
  static UpdaterError download_failed(std::string message) {
    return UpdaterError(ErrorKind::DownloadFailed, std::move(message));
  }
  // The base64 text whose decoded bytes are no UTF-8.
  static UpdaterError signature_not_text(std::string base64) {
    return UpdaterError(ErrorKind::SignatureNotText, std::move(base64));
  }
  static UpdaterError signed_version_differs(std::string signed_version, std::string announced_version) {
    return UpdaterError(ErrorKind::SignedVersionDiffers, std::move(signed_version), std::move(announced_version));
  }
  // Where the previous bundle was left.
  static UpdaterError restore_failed(std::string path) {
    return UpdaterError(ErrorKind::RestoreFailed, std::move(path));
  }

  ErrorKind kind() const { return kind_; }
  // The carried text (inner text, message, path, base64 text or signed version); empty otherwise.
  const std::string& detail() const { return detail_; }
  // The kind's English text with what it carries filled in.
  std::string text() const;

 private:
  explicit UpdaterError(ErrorKind kind, std::string detail = {}, std::string detail2 = {})
      : kind_(kind), detail_(std::move(detail)), detail2_(std::move(detail2)) {}

  ErrorKind kind_;
  std::string detail_;
  std::string detail2_;
};

// The kind's name as written in code ("NoEndpoint"), for log lines and test names.
std::string_view kind_name(ErrorKind kind);

// The configuration refuses an endpoint whose scheme is not https with this text.
inline constexpr std::string_view kInsecureEndpointText =
    "The configured updater endpoint must use a secure protocol like `https`.";

// The German texts of a failed update search.
inline constexpr std::string_view kNoReleaseText =
    "Der Update-Server hat keine Versionsinformation geliefert. Bitte später erneut versuchen.";
inline constexpr std::string_view kUnreachableText =
    "Der Update-Server ist nicht erreichbar. Bitte die Internetverbindung prüfen.";
inline constexpr std::string_view kSearchFailedLead = "Die Update-Suche ist fehlgeschlagen: ";
// The lead-in of a failed installation, followed by the error's English text.
inline constexpr std::string_view kInstallFailedLead = "Das Update konnte nicht installiert werden: ";

// What the user reads when an update search failed: NoRelease and Transport have German
// sentences of their own (the client's text and URL are dropped); every other kind shows its
// English text behind the German lead-in.
std::string search_failed(UpdaterError error);

}  // namespace dornak::updater
