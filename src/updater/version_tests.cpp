// Reading semantic versions and ranking releases against the running version.
#include <gtest/gtest.h>

#include "updater/version.h"

namespace dornak::updater {
namespace {

// Parses a text that the test expects to be valid. The streamed message is evaluated only on
// failure, so `error()` is not called for a parsed version. A failure is recorded without ending
// the test, which goes on with 0.0.0.
Version v(std::string_view text) {
  auto parsed = parse_version(text);
  EXPECT_TRUE(parsed) << text << ": " << parsed.error();
  return parsed ? *parsed : Version{};
}

TEST(Version, ReadsAndWritesTheCanonicalForm) {
  for (std::string_view text :
       {"0.4.0", "2.0.0-beta.1", "1.0.0+build.5", "1.2.3-rc.1+exp.sha.5114f85", "1.0.0-0A.x-y"}) {
    // "0A" and "x-y" show that a leading zero is allowed in an alphanumeric identifier and that a
    // hyphen may stand inside one.
    EXPECT_EQ(v(text).to_string(), text);
  }
}

TEST(Version, RefusesWhatTheStandardForbids) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "empty string, expected a semver version"},
      {"1", "unexpected end of input while parsing major version number"},
      {"1.2", "unexpected end of input while parsing minor version number"},
      {"1.x.0", "unexpected character 'x' while parsing minor version number"},
      {"01.2.3", "invalid leading zero in major version number"},
      {"1.2.3-01", "invalid leading zero in pre-release identifier"},
      {"1.2.3-", "empty identifier segment in pre-release identifier"},
      {"1.2.3-a..b", "empty identifier segment in pre-release identifier"},
      {"1.2.3+", "empty identifier segment in build metadata"},
      {"1.2.3 ", "unexpected character ' ' after patch version number"},
      {"v1.2.3", "unexpected character 'v' while parsing major version number"},
      {"99999999999999999999.0.0", "value of major version number exceeds u64::MAX"},
  };
  for (const auto& [text, message] : cases) {
    auto parsed = parse_version(text);
    // Ends the test on an unexpected success, because the next line needs an error to read.
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error(), message) << text;
  }
}

TEST(Version, NewerFollowsPrecedenceThenBuildMetadata) {
  // Each is newer than the one before.
  const std::string_view ascending[] = {
      "0.3.9",      "0.4.0-alpha",  "0.4.0-alpha.1", "0.4.0-alpha.beta",
      "0.4.0-beta", "0.4.0-beta.2", "0.4.0-beta.11", "0.4.0-rc.1",
      "0.4.0",      "0.4.0+1",      "0.4.0+01",      "0.4.0+2",
      "0.4.0+a",    "0.4.0+a.1",    "0.4.1-beta.1",  "0.4.1",
      "0.10.0",     "1.0.0",
  };
  for (std::size_t i = 1; i < std::size(ascending); ++i) {
    // Neighbours are compared in both directions, so a comparison that answered "newer" regardless
    // of order would fail. The list covers numeric order ("beta.2" before "beta.11"), the zero
    // tie-break ("+1", "+01", "+2") and a release above its pre-releases.
    EXPECT_TRUE(is_newer(v(ascending[i]), v(ascending[i - 1]))) << ascending[i] << " > " << ascending[i - 1];
    EXPECT_FALSE(is_newer(v(ascending[i - 1]), v(ascending[i]))) << ascending[i - 1] << " < " << ascending[i];
  }
  EXPECT_FALSE(is_newer(v("0.4.0"), v("0.4.0")));
  // The release 0.3.0 is older than the running 0.4.0, yet it counts as different: this rule
  // admits downgrades, which `is_newer` would refuse.
  EXPECT_TRUE(differs(v("0.3.0"), v("0.4.0")));
  EXPECT_FALSE(differs(v("0.4.0"), v("0.4.0")));
}

}  // namespace
}  // namespace dornak::updater
