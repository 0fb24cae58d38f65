// Percent-decoding: escapes, what stays as it is, and the UTF-8 repair of the result.
#include "core/percent.h"

#include <gtest/gtest.h>

#include <string_view>
#include <utility>

namespace {

TEST(PercentDecode, Table) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"%41", "A"},
      {"%4", "%4"},
      {"x%4", "x%4"},
      {"%", "%"},
      {"%zz", "%zz"},
      {"%C3%A4", "ä"},
      {"%c3%a4", "ä"},
      {"%FF", "\xEF\xBF\xBD"},
      {"a+b", "a+b"},
      {"%%41", "%A"},
      {"%7B%22scale%22%3A2%7D", "{\"scale\":2}"},
      {"%E2%82", "\xEF\xBF\xBD"},                             // a truncated sequence is one replacement
      {"%ED%A0%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate is not UTF-8
      {"", ""},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(dornak::percent_decode(input), expected) << input;
}

TEST(PercentDecode, BytesStayAsTheyWereEscaped) {
  EXPECT_EQ(dornak::percent_decode_bytes("%FF%41+"),
            "\xFF"
            "A+");
}

}  // namespace
