#include "core/utf8.h"

#include <gtest/gtest.h>

#include "core/json.h"

namespace {

constexpr const char* kReplacement = "\xEF\xBF\xBD";

std::string replacements(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += kReplacement;
  return out;
}

// One repair for every caller: the repair itself and the JSON writer agree on each case.
TEST(Utf8, ValidityAndMaximalSubpartRepair) {
  struct Case {
    std::string bytes;
    bool valid;
    std::string repaired;
  };
  const Case cases[] = {
      {"abc", true, "abc"},
      {"\xC3\xA4", true, "\xC3\xA4"},                  // ä
      {"\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80"},  // emoji
      {"\xFF", false, replacements(1)},                // never valid
      {"a\xC3", false, "a" + replacements(1)},         // cut short
      {"\xE2\x82", false, replacements(1)},            // "€" cut short: one replacement
      {"\xE2\x82x", false, replacements(1) + "x"},     // ... also before more text
      {"\xF0\x9F\x98", false, replacements(1)},        // an emoji cut short
      {"\xC0\xAF", false, replacements(2)},            // overlong "/": no valid start
      {"\xE0\x80\x80", false, replacements(3)},        // overlong, three bytes
      {"\xED\xA0\x80", false, replacements(3)},        // surrogate
      {"\xF4\x90\x80\x80", false, replacements(4)},    // above U+10FFFF
      {"\x80\xBF", false, replacements(2)},            // lone continuation bytes
      {"\xE2\x82\xE2\x82\xAC", false, replacements(1) + "\xE2\x82\xAC"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dornak::utf8::is_valid(c.bytes), c.valid) << c.bytes;
    EXPECT_EQ(dornak::utf8::make_valid(c.bytes), c.repaired) << c.bytes;
    EXPECT_EQ(dornak::json::write_compact(dornak::json::Json(c.bytes)),
              dornak::json::write_compact(dornak::json::Json(c.repaired)))
        << c.bytes;
  }
}

}  // namespace
