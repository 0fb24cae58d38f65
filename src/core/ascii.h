// ASCII case for names that are ASCII by their rules (header names, file extensions, key names,
// HTML tags, window classes): only A-Z and a-z are each other's case, whatever the locale.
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

// Whether `a` and `b` are equal but for ASCII case.
constexpr bool iequals(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace dornak::ascii
