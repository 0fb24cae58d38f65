// Semantic versions (Semantic Versioning 2.0.0): reading, writing, and the two version rules of a
// release check.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace dornak::updater {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;    // pre-release identifiers, empty for none
  std::vector<std::string> build;  // build metadata identifiers, empty for none

  // major.minor.patch[-pre][+build]
  std::string to_string() const;
  bool operator==(const Version&) const = default;
};

// Reads a version written exactly as the standard prescribes (no leading "v", no white space).
// The error is a message such as "unexpected character 'x' while parsing minor version number".
Result<Version> parse_version(std::string_view text);

// Negative, zero or positive as a ranks below, equal to or above b: the standard's precedence,
// then the build metadata as the last tie-break (identifiers in order; numeric ones by value, at
// equal value more leading zeros rank higher; numeric below alphanumeric; others as bytes; more
// identifiers rank higher).
int compare_versions(const Version& a, const Version& b);

// The release rule "newer": the release ranks above the running version.
inline bool is_newer(const Version& release, const Version& current) { return compare_versions(release, current) > 0; }
// The release rule "different" (downgrades allowed): any part differs.
inline bool differs(const Version& release, const Version& current) { return !(release == current); }

}  // namespace dornak::updater
