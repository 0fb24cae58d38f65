/*
 * Checks the ordering, joining and retry functions on literal inputs, with no engine involved. The
 * ordering and joining tests compare whole results, so a stray blank or a swapped line fails them.
 * The retry test drives with_retry with lambdas that share one call counter, which must be set
 * back to zero before each case because the failing lambdas choose their outcome by it.
 */
#include "ocr/ocr.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace dornak::ocr;

namespace {

using Lines = std::vector<std::string>;

TEST(ReadingOrder, TopFirstThenLeftWithNoTolerance) {
  // Equal tops: left decides.
  EXPECT_EQ(reading_order({{0.5, 0.6, "B"}, {0.5, 0.1, "A"}}), (Lines{"A", "B"}));
  // A's top lower by the smallest step: B comes first whatever the left edges say.
  double lower = std::nextafter(0.5, 1.0);
  // If the two tops counted as equal, the left edges 0.1 and 0.6 would put A first.
  EXPECT_EQ(reading_order({{0.5, 0.6, "B"}, {lower, 0.1, "A"}}), (Lines{"B", "A"}));
  // Two columns interleave by height.
  EXPECT_EQ(reading_order({{0.1, 0.0, "L1"}, {0.3, 0.0, "L2"}, {0.2, 0.5, "R1"}, {0.4, 0.5, "R2"}}),
            (Lines{"L1", "R1", "L2", "R2"}));
  // Fully equal keys keep the engine's order.
  EXPECT_EQ(reading_order({{0.2, 0.2, "first"}, {0.1, 0.1, "top"}, {0.2, 0.2, "second"}}),
            (Lines{"top", "first", "second"}));
  EXPECT_EQ(reading_order({}), Lines{});
}

TEST(JoinLines, KeepsLinesAsTheyAreWithLineBreaks) {
  EXPECT_EQ(join_lines({"  erste Zeile ", "zweite"}, false), "  erste Zeile \nzweite");
  // The empty line keeps the breaks on both its sides, hence two in a row.
  EXPECT_EQ(join_lines({"a", "", "b"}, false), "a\n\nb");
  EXPECT_EQ(join_lines({}, false), "");
}

TEST(JoinLines, RemovingLineBreaks) {
  struct Case {
    Lines lines;
    std::string joined;
  };
  const Case cases[] = {
      {{"Zeilen-", "umbruch"}, "Zeilenumbruch"},
      {{"  Hallo ", "\tWelt  "}, "Hallo Welt"},
      {{"a", "", "b"}, "a  b"},
      {{"a", "Ende-"}, "a Ende-"},
      {{"a", "-", "b"}, "a b"},
      {{"\u00a0Ä\u3000", "\u2003Ö\u2028"}, "Ä Ö"},  // Unicode white space is trimmed too
      {{}, ""},
  };
  // The printed lines tell which row of the table failed.
  for (const auto& c : cases) EXPECT_EQ(join_lines(c.lines, true), c.joined) << testing::PrintToString(c.lines);
}

TEST(Retry, SecondAttemptsResultOrItsErrorWithTheRestartRequest) {
  int calls = 0;
  auto once_failing = [&]() -> dornak::Result<Recognition, OcrError> {
    // The post-increment makes only the call that sees 0 fail; the next one sees 1 and succeeds.
    if (calls++ == 0) return tl::unexpected(OcrError{"erster Fehler"});
    return Recognition{{"Text"}, {}};
  };
  auto ok = with_retry(once_failing);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->lines, Lines{"Text"});
  EXPECT_EQ(calls, 2);

  calls = 0;
  auto always_failing = [&]() -> dornak::Result<Recognition, OcrError> {
    // The two messages differ so that the check below can tell which error was kept.
    return tl::unexpected(OcrError{calls++ == 0 ? "erster" : "zweiter"});
  };
  auto failed = with_retry(always_failing);
  ASSERT_FALSE(failed);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(failed.error().text(), "Texterkennung fehlgeschlagen: zweiter Bitte Dornak beenden und neu starten.");

  calls = 0;
  EXPECT_TRUE(with_retry([&]() -> dornak::Result<Recognition, OcrError> {
    // An empty Recognition is still a success: finding no text does not trigger the second run.
    ++calls;
    return Recognition{};
  }));
  EXPECT_EQ(calls, 1);
}

}  // namespace
