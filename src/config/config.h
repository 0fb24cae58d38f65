// The application's static configuration, built into the program: the product, its version and
// identifier, the page's content security policy, where the front end comes from, the bundle's
// icons and licence, and the update facility's settings. Nothing of it is read at run time.
#pragma once

#include <array>
#include <string_view>

#include "config/identity.h"

namespace dornak::config {

// The policy of every HTML answer; the asset server adds the script hashes and nonces.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; img-src 'self' blob: data:; style-src 'self' 'unsafe-inline'; "
    "connect-src ipc: http://ipc.localhost";
// The asset server may add hashes and nonces to the policy.
inline constexpr bool kPolicyModifiable = true;

inline constexpr std::string_view kDescription = "Screenshot- und Annotationswerkzeug für macOS und Windows";
inline constexpr std::string_view kAuthors = "Dornak-Entwicklung";
inline constexpr std::string_view kCorePackage = "dornak";
inline constexpr std::string_view kLicense = "MIT";

// The front end: its development server (development builds only) and its build output,
// relative to the core's folder; the build embeds the output (src/assets).
inline constexpr std::string_view kDevServerUrl = "http://localhost:1420/";
inline constexpr std::string_view kFrontendDist = "../dist";

inline constexpr std::array<std::string_view, 5> kBundleIcons{
    "icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.png"};

// The update facility's entry ("updater": endpoints, public key, flags) is made from build
// settings, so that tests and releases each use their own: see updater/config.h.

// The application's own page in the web views: the scheme of the embedded assets and the
// origin that every window's page has.
inline constexpr std::string_view kAssetScheme = "dornak";
inline constexpr std::string_view kPageOrigin = "dornak://localhost";
// The scheme on which the page calls the core's commands.
inline constexpr std::string_view kIpcScheme = "ipc";

}  // namespace dornak::config
