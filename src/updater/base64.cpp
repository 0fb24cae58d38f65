// Strict Base64: a release's signature must decode exactly, or it is refused with a reason.
#include "updater/base64.h"

#include <array>

#include <fmt/format.h>

namespace dornak::updater {
namespace {

// Converts between Base64 text and bytes, with one alphabet serving both directions. Decoding
// checks the whole text first, in the order symbols, padding, length, spare bits, and only then
// packs bits, so the packing loop needs no error path. Encoding leaves unused bits zero, which is
// what the decoder demands.
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Inverts the alphabet at compile time; -1 marks bytes outside it, and 256 entries cover every
// unsigned char.
constexpr std::array<int, 256> make_table() {
  std::array<int, 256> t{};
  for (auto& v : t) v = -1;
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int>(i);
  return t;
}
constexpr auto kTable = make_table();

std::string bits8(unsigned value) {
  std::string s = "0b";
  for (int i = 7; i >= 0; --i) s += ((value >> i) & 1U) ? '1' : '0';
  return s;
}

}  // namespace

Result<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  // Symbols run up to the first "="; after it only "=" may follow.
  const std::size_t pad_at = std::min(text.find('='), text.size());
  for (std::size_t i = 0; i < pad_at; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (kTable[byte] < 0) return fail(fmt::format("Invalid symbol {}, offset {}.", byte, i));
  }
  // A text like "QQ=a" is blamed on its first "=", offset 2, not on the "a".
  for (std::size_t i = pad_at; i < text.size(); ++i) {
    if (text[i] != '=')
      return fail(fmt::format("Invalid symbol {}, offset {}.", static_cast<unsigned char>('='), pad_at));
  }
  const std::size_t symbols = pad_at;
  // One leftover symbol holds 6 bits, too few for a byte.
  if (symbols % 4 == 1) return fail(fmt::format("Invalid input length: {}", symbols));
  const std::size_t padding = text.size() - pad_at;
  // 6 symbols need 2 signs, 7 need 1; the outer % 4 turns 4 into 0 for full groups.
  if (padding != (4 - symbols % 4) % 4) return fail(std::string("Invalid padding"));

  // The last symbol of a short group must not carry bits that fall outside the output.
  if (symbols % 4 != 0) {
    const auto last = static_cast<unsigned char>(text[symbols - 1]);
    const auto value = static_cast<unsigned>(kTable[last]);
    // Two symbols hold 12 bits for one byte, leaving 4 spare; three hold 18 for two, leaving 2.
    // "QR==" fails, as R is 17 and 17 & 15 = 1.
    const unsigned spare_mask = symbols % 4 == 2 ? 0x0FU : 0x03U;
    if ((value & spare_mask) != 0) {
      return fail(fmt::format("Invalid last symbol 0x{:02x} ('{}') at offset {}, decoded as {}.", last,
                              static_cast<char>(last), symbols - 1, bits8(value)));
    }
  }

  std::vector<std::uint8_t> out;
  out.reserve(symbols * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < symbols; ++i) {
    // Old bits shift out at the top; at most 12 are pending, and the mask below drops those
    // already written.
    acc = (acc << 6) | static_cast<std::uint32_t>(kTable[static_cast<unsigned char>(text[i])]);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFFU));
    }
  }
  return out;
}

std::string base64_encode(const std::uint8_t* data, std::size_t size) {
  std::string out;
  out.reserve((size + 2) / 3 * 4);
  for (std::size_t i = 0; i < size; i += 3) {
    // A lone byte 0x41 gives group 0x410000, hence 16, 16 and "QQ==".
    std::uint32_t group = static_cast<std::uint32_t>(data[i]) << 16;
    if (i + 1 < size) group |= static_cast<std::uint32_t>(data[i + 1]) << 8;
    if (i + 2 < size) group |= data[i + 2];
    out += kAlphabet[(group >> 18) & 0x3F];
    out += kAlphabet[(group >> 12) & 0x3F];
    out += i + 1 < size ? kAlphabet[(group >> 6) & 0x3F] : '=';
    out += i + 2 < size ? kAlphabet[group & 0x3F] : '=';
  }
  return out;
}

}  // namespace dornak::updater
