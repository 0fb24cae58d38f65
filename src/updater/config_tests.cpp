// Reading the "updater" entry, the build's own entry, and the platform's part of the updater.
#include <gtest/gtest.h>

#include "updater/config.h"

namespace dornak::updater {
namespace {

// Takes the entry as JSON text, so that a test can spell keys and leave members out just as a
// configuration would.
Result<UpdateConfig> read(std::string_view text) {
  auto node = json::parse(text);
  EXPECT_TRUE(node) << text;
  return read_config(*node);
}

// The entry mixes hyphenated and camel-case keys on purpose and adds an unknown "other", which
// must not make the read fail. The three flags it leaves out must come back false.
TEST(UpdateConfig, ReadsBothSpellingsAndDefaultsFlagsToOff) {
  auto config = read(R"({"endpoints":["https://r.test/releases/latest/download/latest.json"],"pubkey":"a2V5",
      "require-signed-version":true,"allowDowngrades":true,"windows":{"install-mode":"passive"},"other":1})");
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->endpoints, std::vector<std::string>{"https://r.test/releases/latest/download/latest.json"});
  EXPECT_EQ(config->pubkey, "a2V5");
  EXPECT_TRUE(config->require_signed_version);
  EXPECT_TRUE(config->allow_downgrades);
  EXPECT_FALSE(config->dangerous_insecure_transport_protocol);
  EXPECT_FALSE(config->dangerous_accept_invalid_certs);
  EXPECT_FALSE(config->dangerous_accept_invalid_hostnames);
  EXPECT_EQ(config->windows.install_mode, "passive");
}

TEST(UpdateConfig, EndpointMustUseHttpsUnlessAllowed) {
  for (std::string_view endpoint : {"http://r.test/latest.json", "ftp://r.test/latest.json", "r.test/latest.json"}) {
    // The valid endpoint stands first, so the case passes only if the check goes on past it to the
    // second. Doubled braces are fmt's escape for literal ones.
    auto config = read(fmt::format(R"({{"endpoints":["https://ok.test/a","{}"]}})", endpoint));
    ASSERT_FALSE(config) << endpoint;
    EXPECT_EQ(config.error(), "The configured updater endpoint must use a secure protocol like `https`.");
  }
  // An upper-case scheme is accepted because it is lowered before the comparison.
  EXPECT_TRUE(read(R"({"endpoints":["HTTPS://r.test/latest.json"]})"));
  EXPECT_TRUE(read(R"({"endpoints":["http://r.test/x"],"dangerousInsecureTransportProtocol":true})"));
}

// This depends on the build settings: a build whose endpoint has another ending, or whose key text
// has another length, fails here.
TEST(UpdateConfig, TheBuildsEntryIsValid) {
  auto config = builtin_config();
  ASSERT_TRUE(config) << config.error();
  ASSERT_EQ(config->endpoints.size(), 1u);
  EXPECT_TRUE(config->endpoints[0].ends_with("/releases/latest/download/latest.json"));
  EXPECT_EQ(config->pubkey.size(), 152u);
  EXPECT_TRUE(config->require_signed_version);
  EXPECT_FALSE(config->allow_downgrades);
}

// "UNK" matches none of the known letters and "SHORT_DEB" fails on length, so the two reach "app"
// by different ways.
TEST(UpdateConfig, BundleTypeFromMarker) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"DORNAK_PACKAGE_FORMAT_ISDEB", "deb"},
      {"DORNAK_PACKAGE_FORMAT_ISRPM", "rpm"},
      {"DORNAK_PACKAGE_FORMAT_ISAPP", "appimage"},
      {"DORNAK_PACKAGE_FORMAT_ISMSI", "msi"},
      {"DORNAK_PACKAGE_FORMAT_ISNSS", "nsis"},
      {"DORNAK_PACKAGE_FORMAT_ISUNK", "app"},
      {"SHORT_DEB", "app"},
  };
  for (const auto& [marker, type] : cases) EXPECT_EQ(bundle_type_from_marker(marker), type) << marker;
  // Holds as long as the marker in the test binary still carries the letters "UNK".
  EXPECT_EQ(bundle_type(), "app");
  // The architecture is a literal rather than architecture(), so the expected keys are the same on
  // every processor.
  EXPECT_EQ(platform_keys(kTarget, "x86_64", bundle_type()),
            (std::vector<std::string>{"linux-x86_64-app", "linux-x86_64"}));
}

TEST(UpdateConfig, InstallPathIsTheProgramsFolder) {
  auto path = install_path_for("/opt/Dornak/dornak");
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, "/opt/Dornak");
  // A bare file name has no parent path, so there is no folder to return.
  auto none = install_path_for("dornak");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind(), ErrorKind::NoInstallPath);
  auto self = running_program();
  ASSERT_TRUE(self);
  // Ties the test to the name of its own executable; renaming that program means changing this
  // line too.
  EXPECT_EQ(self->filename(), "updater_tests");
}

}  // namespace
}  // namespace dornak::updater
