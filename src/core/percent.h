// Percent-decoding of URI parts: asset paths, command names and headers of the page's requests,
// file URIs of dropped files.
#pragma once

#include <string>
#include <string_view>

namespace dornak {

// Decodes %XX escapes (two hexadecimal digits) to their byte; everything else, "+" included,
// stays as it is. The result is the bytes as they were escaped (a file name need not be UTF-8).
std::string percent_decode_bytes(std::string_view value);

// percent_decode_bytes, with invalid UTF-8 in the result turned into U+FFFD.
std::string percent_decode(std::string_view value);

}  // namespace dornak
