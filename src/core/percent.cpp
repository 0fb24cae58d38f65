// Percent-decoding of URI parts.
#include "core/percent.h"

#include "core/utf8.h"

namespace dornak {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string percent_decode_bytes(std::string_view value) {
  std::string bytes;
  bytes.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    // Both digits must lie inside the input, so "%4" is copied unchanged. In "%%41" the first
    // percent sign fails the digit test and is copied alone, then "%41" becomes 4 * 16 + 1 = 65,
    // "A".
    if (value[i] == '%' && i + 2 < value.size()) {
      const int hi = hex_value(value[i + 1]);
      const int lo = hex_value(value[i + 2]);
      if (hi >= 0 && lo >= 0) {
        bytes.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    bytes.push_back(value[i]);
  }
  return bytes;
}

// Repairs only after decoding, since one character may span several escapes, as in "%C3%A4".
std::string percent_decode(std::string_view value) { return utf8::make_valid(percent_decode_bytes(value)); }

}  // namespace dornak
