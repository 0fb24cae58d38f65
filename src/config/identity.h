// Who the application is: its identifiers, name and version, fixed when it is built.
#pragma once

#include <string_view>

namespace dornak::config {

inline constexpr std::string_view kIdentifier = "org.dornak.Dornak";
// The identifier of earlier versions, whose settings folder is migrated once.
inline constexpr std::string_view kLegacyIdentifier = "org.dornak.snapshots";
inline constexpr std::string_view kProductName = "Dornak";
inline constexpr std::string_view kVersion = "0.4.0";

}  // namespace dornak::config
