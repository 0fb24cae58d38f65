// A strict UTF-8 decoder (no overlongs, no surrogates, nothing above U+10FFFF).
#include "core/utf8.h"

namespace dornak::utf8 {

namespace {

// How much of `s` from `i` belongs to one sequence: `length` bytes, of which the first `valid`
// form a valid start of it. A whole sequence has valid == length; a byte that starts none has
// length 0.
struct Sequence {
  std::size_t length = 0;
  std::size_t valid = 0;
  bool whole() const { return length != 0 && valid == length; }
};

Sequence sequence_at(std::string_view s, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = byte(i);
  if (c < 0x80) return {1, 1};
  std::size_t n = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // the allowed range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;  // overlong
    if (c == 0xED) hi = 0x9F;  // surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;  // overlong
    if (c == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    return {};
  }
  std::size_t good = 1;
  while (good < n && i + good < s.size()) {
    const unsigned char next = byte(i + good);
    const bool ok = good == 1 ? (next >= lo && next <= hi) : (next >= 0x80 && next <= 0xBF);
    if (!ok) break;
    ++good;
  }
  return {n, good};
}

}  // namespace

bool is_valid(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const Sequence seq = sequence_at(bytes, i);
    if (!seq.whole()) return false;
    i += seq.length;
  }
  return true;
}

std::string make_valid(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const Sequence seq = sequence_at(bytes, i);
    if (seq.whole()) {
      out.append(bytes.substr(i, seq.length));
      i += seq.length;
    } else {
      out += "\xEF\xBF\xBD";
      i += seq.length == 0 ? 1 : seq.valid;
    }
  }
  return out;
}

}  // namespace dornak::utf8
