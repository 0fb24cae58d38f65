// Who the application is: its identifiers, name and version, fixed when it is built.
#pragma once

#include <string_view>

#include "config/version.h"

namespace dornak::config {

inline constexpr std::string_view kIdentifier = "org.dornak.Dornak";
// The identifier of earlier versions, whose settings folder is migrated once.
inline constexpr std::string_view kLegacyIdentifier = "org.dornak.snapshots";
inline constexpr std::string_view kProductName = "Dornak";
// The build setting DORNAK_VERSION, "0.4.0" unless a build sets another.
inline constexpr std::string_view kVersion = kBuildVersion;

}  // namespace dornak::config
