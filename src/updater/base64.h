// Strict Base64 decoding (RFC 4648 standard alphabet, "=" padding required) for the release
// signature and the built-in key, with precise descriptions of what is wrong with a text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace dornak::updater {

// Decodes `text`; the error is the decoder's description ("Invalid symbol 10, offset 4.", ...).
Result<std::vector<std::uint8_t>> base64_decode(std::string_view text);

// Encodes bytes with the standard alphabet and padding.
std::string base64_encode(const std::uint8_t* data, std::size_t size);
inline std::string base64_encode(std::string_view bytes) {
  return base64_encode(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace dornak::updater
