/*
 * Pins the ids to a written-out list, so a renamed or reordered entry fails here even where both
 * lookups still agree with each other.
 */
#include "actions/action.h"

#include <gtest/gtest.h>

#include <set>

namespace dornak::actions {
namespace {

TEST(Action, IdsInValueOrderAndBack) {
  const char* expected[] = {"capture-fullscreen",  "capture-area",       "capture-area-t3",
                            "capture-repeat-area", "capture-any-window", "capture-active-window",
                            "recognize-text",      "record-area",        "record-fullscreen",
                            "record-cancel",       "show-app",           "load-clipboard",
                            "open-file",           "settings",           "updates"};
  for (std::size_t i = 0; i < kAllActions.size(); ++i) {
    // Ties position to numeric value; the two checks below rely on it when they index by position.
    EXPECT_EQ(static_cast<std::size_t>(kAllActions[i]), i);
    EXPECT_EQ(id(kAllActions[i]), expected[i]);
    EXPECT_EQ(from_id(expected[i]), kAllActions[i]);
  }
  // Wrong case, underscore, trailing space and a bare prefix must all miss; "" would match a blank
  // table entry.
  for (const char* unknown : {"", "Capture-Area", "capture_area", "capture-area ", "record"}) {
    EXPECT_EQ(from_id(unknown), std::nullopt) << unknown;
  }
}

}  // namespace
}  // namespace dornak::actions
