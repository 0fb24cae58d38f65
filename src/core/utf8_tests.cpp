#include "core/utf8.h"

#include <gtest/gtest.h>

namespace {

TEST(Utf8, ValidityAndLossyRepair) {
  struct Case {
    std::string bytes;
    bool valid;
    std::string repaired;
  };
  const Case cases[] = {
      {"abc", true, "abc"},
      {"\xC3\xA4", true, "\xC3\xA4"},                                  // ä
      {"\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80"},                  // emoji
      {"\xFF", false, "\xEF\xBF\xBD"},                                 // never valid
      {"a\xC3", false, "a\xEF\xBF\xBD"},                               // cut short
      {"\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},                 // overlong "/"
      {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, // surrogate
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dornak::utf8::is_valid(c.bytes), c.valid) << c.bytes;
    EXPECT_EQ(dornak::utf8::make_valid(c.bytes), c.repaired) << c.bytes;
  }
}

}  // namespace
