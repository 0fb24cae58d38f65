// UTF-8 checks for text that comes from outside: files, other programs, request headers.
#pragma once

#include <string>
#include <string_view>

namespace dornak::utf8 {

bool is_valid(std::string_view bytes);
// The text with every invalid sequence replaced by U+FFFD.
std::string make_valid(std::string_view bytes);
// The text with every invalid sequence replaced by U+FFFD, where a broken sequence's longest
// valid prefix becomes one U+FFFD.
std::string lossy(std::string_view bytes);

}  // namespace dornak::utf8
