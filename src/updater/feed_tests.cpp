// Reading release manifests and filling in request URLs.
#include <gtest/gtest.h>

#include "updater/feed.h"

namespace dornak::updater {
namespace {

// Goes through json::parse as an endpoint's answer does, so repeated keys reach read_manifest just
// as they would in a real check.
Result<Release> manifest(std::string_view text) {
  auto node = json::parse(text);
  EXPECT_TRUE(node) << text;
  return read_manifest(*node);
}

TEST(ReleaseManifest, ReadsBothForms) {
  // Also covers what must be tolerated: several leading v's, the unknown members `size` and
  // `other`, and a top-level `url` without a signature, which the map form does not need.
  auto map = manifest(R"({"version":"vv0.5.0","notes":"Neu","pub_date":"2026-03-01T12:30:00.5+01:00",
      "platforms":{"linux-x86_64":{"url":"https://r.test/a.tar.gz","signature":"c2ln","size":3}},
      "url":"https://r.test/ignored","other":true})");
  ASSERT_TRUE(map) << map.error();
  EXPECT_EQ(map->version.to_string(), "0.5.0");
  EXPECT_EQ(map->notes, "Neu");
  EXPECT_EQ(map->pub_date, "2026-03-01T12:30:00.5+01:00");
  ASSERT_TRUE(map->platforms);
  ASSERT_EQ(map->platforms->size(), 1u);
  EXPECT_EQ((*map->platforms)[0].second.url, "https://r.test/a.tar.gz");
  EXPECT_FALSE(map->flat);

  // `name` stands in for `version`, and a null `platforms` must count as absent, or this manifest
  // would not take the flat form.
  auto flat = manifest(R"({"name":"1.0.0-beta.2+7","platforms":null,"url":"https://r.test/b","signature":"s"})");
  ASSERT_TRUE(flat) << flat.error();
  EXPECT_EQ(flat->version.to_string(), "1.0.0-beta.2+7");
  EXPECT_FALSE(flat->platforms);
  EXPECT_EQ(flat->flat->url, "https://r.test/b");

  // The nulls hold the places of notes and platforms; leaving them out would shift the later
  // values.
  auto array = manifest(R"(["0.5.0",null,"2026-03-01T12:30:00Z",null,"https://r.test/c","s"])");
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(array->flat->url, "https://r.test/c");

  // A key repeated in the text counts once, with its last value; an empty map is still the map form.
  auto repeated = manifest(R"({"version":"0.1.0","version":"0.6.0","platforms":{},"url":"https://r.test/d",
      "signature":"s"})");
  // `url` and `signature` are both present here, so the test would notice if an empty map fell
  // back to the flat form.
  ASSERT_TRUE(repeated) << repeated.error();
  EXPECT_EQ(repeated->version.to_string(), "0.6.0");
  EXPECT_TRUE(repeated->platforms && repeated->platforms->empty());

  // A repeated platform key: only its last value is read, even when an earlier one is broken.
  auto platform_twice = manifest(R"({"version":"0.5.0","platforms":{"linux-x86_64":{"url":"https://r.test/old"},
      "linux-x86_64":{"url":"https://r.test/new","signature":"s"}}})");
  // The earlier entry has no signature. Reading it at all would refuse the manifest, so success
  // shows that it was skipped.
  ASSERT_TRUE(platform_twice) << platform_twice.error();
  ASSERT_EQ(platform_twice->platforms->size(), 1u);
  EXPECT_EQ((*platform_twice->platforms)[0].second.url, "https://r.test/new");
}

TEST(ReleaseManifest, RefusalsCarryTheReadersMessage) {
  // Messages are compared whole, so a change of wording in the reader must be matched here. Most
  // cases carry a single defect, which keeps them independent of the order of the checks. The two
  // dates fail at different points: one ends before the time, the other exceeds the 29 days
  // February may have at most.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"notes":"x"})", "missing field `version`"},
      {R"({"version":5})", "invalid type: integer `5`, expected a string"},
      {R"({"version":"0.5"})", "unexpected end of input while parsing minor version number"},
      {R"({"name":"0.5.0","version":"0.5.0"})", "duplicate field `version`"},
      {R"({"version":"0.5.0","signature":"s"})", "the `url` field was not set on the updater response"},
      {R"({"version":"0.5.0","url":"https://r.test/a"})", "the `signature` field was not set on the updater response"},
      {R"({"version":"0.5.0","url":"/relative","signature":"s"})", "relative URL without a base"},
      {R"({"version":"0.5.0","pub_date":"2026-03-01","url":"https://r.test/a","signature":"s"})",
       "invalid value for `pub_date`: premature end of input"},
      {R"({"version":"0.5.0","pub_date":"2026-02-30T00:00:00Z","url":"https://r.test/a","signature":"s"})",
       "invalid value for `pub_date`: the 'day' component is out of range"},
      {R"({"version":"0.5.0","platforms":{"linux-x86_64":{"url":"https://r.test/a"}}})", "missing field `signature`"},
      {R"({"version":"0.5.0","platforms":[]})", "invalid type: sequence, expected a map"},
      {R"(["0.5.0",null,null])", "invalid length 3, expected struct Release with 6 elements"},
      {R"("0.5.0")", "invalid type: string \"0.5.0\", expected struct Release"},
  };
  for (const auto& [text, message] : cases) {
    // The text is attached to each expectation because the loop would otherwise not show which
    // case failed.
    auto read = manifest(text);
    ASSERT_FALSE(read) << text;
    EXPECT_EQ(read.error(), message) << text;
  }
}

TEST(ReleaseManifest, RequestUrlFillsPlaceholders) {
  // Only the fields that request_url reads are set; the endpoint is passed separately.
  Updater u;
  u.current_version = *parse_version("1.0.0+5");
  u.target = "linux";
  u.arch = "x86_64";
  u.bundle_type = "app";
  // The version occurs twice, in the path and in the query, to show that every occurrence is
  // replaced and that its plus sign is encoded in both.
  EXPECT_EQ(
      request_url("https://r.test/{{target}}/{{arch}}/{{current_version}}?v={{current_version}}&b={{bundle_type}}", u),
      "https://r.test/linux/x86_64/1.0.0%2B5?v=1.0.0%2B5&b=app");
  EXPECT_EQ(request_url("https://r.test/%7B%7Btarget%7D%7D/latest.json", u), "https://r.test/linux/latest.json");
  // An endpoint without placeholders must come back unchanged.
  EXPECT_EQ(request_url("https://r.test/releases/latest/download/latest.json", u),
            "https://r.test/releases/latest/download/latest.json");
}

}  // namespace
}  // namespace dornak::updater
