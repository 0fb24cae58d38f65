// ASCII case for names that are ASCII by their rules (header names, file extensions, key names,
// HTML tags, window classes): only A-Z and a-z are each other's case, whatever the locale; and
// ASCII control characters shown as escapes.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace dornak::ascii {

constexpr char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

// `s` with every control character (below 0x20, and 0x7F) written as "\u000A" and so on, for
// showing text from outside in a message of one line.
inline std::string escape_controls(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (const char c : s) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      out += "\\u00";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
    } else {
      out += c;
    }
  }
  return out;
}

// Whether `a` and `b` are equal but for ASCII case.
constexpr bool iequals(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace dornak::ascii
