// A held key fires once: the server's two ways of repeating a key, and real presses kept apart.
#include <gtest/gtest.h>

#include "hotkeys/repeat_filter.h"

namespace dornak::hotkeys {
namespace {

// P and R keep the event tables below short: {P, 10, 100} is a press of key code 10 at time 100.
constexpr auto P = KeyState::Pressed;
constexpr auto R = KeyState::Released;

struct Case {
  const char* name;
  std::vector<RawKey> events;
  std::vector<std::size_t> flush_after;  // indices after which the queue ran empty
  std::vector<RawKey> passed;
};

// flush_after decides what the filter can know. In the second case {R, 10, 760} is still held back
// when {P, 10, 760} arrives, so both vanish. In the fourth a flush comes between them: the release
// passes as real, and the press is dropped only because its time equals that release's. The
// release at 900 then passes as well, so two releases follow one press.
TEST(RepeatFilter, HeldKeysPassOncePressesAgainPassAgain) {
  const Case cases[] = {
      {"one press", {{P, 10, 100}, {R, 10, 180}}, {0, 1}, {{P, 10, 100}, {R, 10, 180}}},
      {"repeat as release and press with one time stamp",
       {{P, 10, 100}, {R, 10, 760}, {P, 10, 760}, {R, 10, 800}, {P, 10, 800}, {R, 10, 900}},
       {0, 2, 4, 5},
       {{P, 10, 100}, {R, 10, 900}}},
      {"repeat as presses only (detectable auto-repeat)",
       {{P, 10, 100}, {P, 10, 760}, {P, 10, 800}, {R, 10, 900}},
       {0, 1, 2, 3},
       {{P, 10, 100}, {R, 10, 900}}},
      {"a repeat's press read after its release was passed on",
       {{P, 10, 100}, {R, 10, 760}, {P, 10, 760}, {R, 10, 900}},
       {0, 1, 2, 3},
       {{P, 10, 100}, {R, 10, 760}, {R, 10, 900}}},
      {"pressed twice",
       {{P, 10, 100}, {R, 10, 150}, {P, 10, 300}, {R, 10, 350}},
       {3},
       {{P, 10, 100}, {R, 10, 150}, {P, 10, 300}, {R, 10, 350}}},
      {"two keys",
       {{P, 10, 100}, {P, 11, 120}, {R, 10, 130}, {R, 11, 140}},
       {3},
       {{P, 10, 100}, {P, 11, 120}, {R, 10, 130}, {R, 11, 140}}},
      {"a release without its press", {{R, 10, 100}}, {0}, {}},
  };
  for (const Case& c : cases) {
    // A fresh filter for each case, since it remembers held keys and release times between events.
    RepeatFilter filter;
    std::vector<RawKey> passed;
    for (std::size_t i = 0; i < c.events.size(); ++i) {
      for (const RawKey& k : filter.feed(c.events[i])) passed.push_back(k);
      if (std::find(c.flush_after.begin(), c.flush_after.end(), i) != c.flush_after.end()) {
        for (const RawKey& k : filter.flush()) passed.push_back(k);
      }
    }
    EXPECT_EQ(passed, c.passed) << c.name;
  }
}

}  // namespace
}  // namespace dornak::hotkeys
