// Reading order, joining and retry of recognition results.
#include "ocr/ocr.h"

#include <algorithm>
#include <compare>

namespace dornak::ocr {

std::vector<std::string> reading_order(std::vector<TextLine> lines) {
  // Total order on the doubles: no tolerance, and a NaN cannot break the sort.
  std::stable_sort(lines.begin(), lines.end(), [](const TextLine& a, const TextLine& b) {
    // strong_order ranks -0.0 before 0.0, so two such tops count as different and left is not
    // consulted.
    auto by_top = std::strong_order(a.top, b.top);
    if (by_top != 0) return by_top < 0;
    return std::strong_order(a.left, b.left) < 0;
  });
  std::vector<std::string> out;
  out.reserve(lines.size());
  // The vector was passed by value, so moving the texts out strips only this function's copy.
  for (auto& line : lines) out.push_back(std::move(line.text));
  return out;
}

namespace {

// Decodes one code point of valid UTF-8 at `i` and returns its length (1 for a lone byte).
std::size_t decode_at(std::string_view s, std::size_t i, char32_t& cp) {
  auto b = static_cast<unsigned char>(s[i]);
  // A lead byte at the very end of the string is taken as a lone byte. Every longer form below
  // checks its length before it calls cont, so a truncated sequence is not read past the end.
  if (b < 0x80 || i + 1 >= s.size()) {
    cp = b;
    return 1;
  }
  auto cont = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k]) & 0x3F); };
  if (b >= 0xF0 && i + 3 < s.size()) {
    cp = (static_cast<char32_t>(b & 0x07) << 18) | (cont(1) << 12) | (cont(2) << 6) | cont(3);
    return 4;
  }
  if (b >= 0xE0 && i + 2 < s.size()) {
    cp = (static_cast<char32_t>(b & 0x0F) << 12) | (cont(1) << 6) | cont(2);
    return 3;
  }
  // The bytes C2 A0 give 0x02 << 6 | 0x20 = 0xA0, the no-break space.
  cp = (static_cast<char32_t>(b & 0x1F) << 6) | cont(1);
  return 2;
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_unicode(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    char32_t cp;
    auto len = decode_at(s, start, cp);
    if (!is_unicode_space(cp)) break;
    start += len;
  }
  // Characters differ in length, so the end is found by walking forward, not by stepping back from
  // the last byte. Blanks inside the line stay: for "a b " the end moves to 1, then to 3. A line
  // of white space only leaves start at s.size() and gives an empty view.
  std::size_t end = start;  // end of the last character that is not white space
  for (std::size_t i = start; i < s.size();) {
    char32_t cp;
    auto len = decode_at(s, i, cp);
    i += len;
    if (!is_unicode_space(cp)) end = i;
  }
  return s.substr(start, end - start);
}

}  // namespace

std::string join_lines(const std::vector<std::string>& lines, bool remove_line_breaks) {
  std::string text;
  if (!remove_line_breaks) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i > 0) text += '\n';
      text += lines[i];
    }
    return text;
  }
  for (const auto& line : lines) {
    // Tests the text so far, not the line's index: empty lines at the start add no blank, while
    // one in the middle adds its own, so "a", "", "b" gives two blanks.
    if (!text.empty()) {
      if (text.back() == '-')
        text.pop_back();
      else
        text += ' ';
    }
    text += trim_unicode(line);
  }
  return text;
}

Result<Recognition, OcrError> with_retry(const std::function<Result<Recognition, OcrError>()>& detect) {
  // A success returns at once and the first error is dropped, so detect runs at most twice.
  if (auto first = detect()) return first;
  auto second = detect();
  if (second) return second;
  return tl::unexpected(OcrError{second.error().message + " Bitte Dornak beenden und neu starten."});
}

}  // namespace dornak::ocr
