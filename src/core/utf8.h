// UTF-8 checks and repair for text that comes from outside: files, other programs, request
// headers, recognised text.
#pragma once

#include <string>
#include <string_view>

namespace dornak::utf8 {

bool is_valid(std::string_view bytes);
// The text with every invalid sequence replaced by U+FFFD, by Unicode's "maximal subpart" rule:
// the longest start of a valid sequence (such as "E2 82" cut short) becomes one U+FFFD, and
// every other byte that cannot start one becomes a U+FFFD of its own. The JSON writer repairs
// strings the same way.
std::string make_valid(std::string_view bytes);

}  // namespace dornak::utf8
