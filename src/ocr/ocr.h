// Text and code recognition, the part above the engines: the result record, its error, the
// reading order of text lines, joining lines into one text, and the single retry of a failed run.
// The engines themselves (tesseract, ZXing) sit in ocr/platform/recognition.h.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace dornak::ocr {

// The outcome of one recognition.
struct Recognition {
  std::vector<std::string> lines;  // every text line, in reading order
  std::vector<std::string> codes;  // the payload text of every QR or bar code, in detection order

  bool operator==(const Recognition&) const = default;
};

struct OcrError {
  std::string message;

  // The text the user reads.
  std::string text() const { return "Texterkennung fehlgeschlagen: " + message; }
  bool operator==(const OcrError&) const = default;
};

// One recognised line with its bounding box in normalized image coordinates (0 to 1): `top` is the
// distance of the box's upper edge from the image's upper edge as a fraction of the height, `left`
// the distance of its left edge from the left edge as a fraction of the width.
struct TextLine {
  double top = 0;
  double left = 0;
  std::string text;
};

// Orders lines for reading: by top, then by left, with no tolerance, so that two columns interleave
// by height. Fully equal keys keep the engine's order.
std::vector<std::string> reading_order(std::vector<TextLine> lines);

// Joins lines into one text. With `remove_line_breaks` off the lines are joined by "\n" as they are;
// with it on each line is trimmed and appended after a blank, or, when the text so far ends in a
// hyphen, in place of that hyphen.
std::string join_lines(const std::vector<std::string>& lines, bool remove_line_breaks);

// Runs `detect`; when it fails, runs it once more at once. A second failure keeps its message and
// asks the user to restart.
Result<Recognition, OcrError> with_retry(const std::function<Result<Recognition, OcrError>()>& detect);

}  // namespace dornak::ocr
