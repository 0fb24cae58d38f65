// The capture records' JSON.
#include <gtest/gtest.h>

#include "capture/types.h"

namespace dornak::capture {
namespace {

// Feeds literal JSON to the rectangle reader and compares values or error messages, then compares
// a written window with its whole expected text. The parse result is dereferenced unchecked, so
// each literal must be valid JSON.
json::Node parsed(std::string_view text) { return *json::parse(text); }

TEST(RectJson, ReadsObjectsAndArraysAndRejectsTheRest) {
  // Shuffled keys with distinct values would expose swapped fields.
  EXPECT_EQ(read_rect(parsed(R"({"y":2,"x":1,"height":4,"width":3,"extra":true})")), (Rect{1, 2, 3, 4}));
  EXPECT_EQ(read_rect(parsed("[1,2,3,4]")), (Rect{1, 2, 3, 4}));
  EXPECT_EQ(read_rect(parsed(R"({"x":1.5,"y":2,"width":3,"height":4})"))->x, 1.5);

  EXPECT_EQ(read_rect(parsed(R"({"x":1,"y":2,"width":3})")).error().message, "missing field `height`");
  EXPECT_EQ(read_rect(parsed(R"({"x":1,"x":1,"y":2,"width":3,"height":4})")).error().message, "duplicate field `x`");
  EXPECT_NE(read_rect(parsed("[1,2,3]")).error().message.find("struct Rect"), std::string::npos);
  EXPECT_EQ(read_rect(parsed("\"r\"")).error().message, "invalid type: string \"r\", expected struct Rect");
}

TEST(RectJson, WindowInfoIsWrittenWithoutItsProcessId) {
  // The process id is set to 4242 so that writing it would break the exact comparison; the empty
  // title still appears.
  WindowInfo w{7, {1, 2, 300, 200}, "Gimp", "", 4242};
  EXPECT_EQ(json::write_compact(to_json(w)),
            R"({"id":7,"frame":{"x":1.0,"y":2.0,"width":300.0,"height":200.0},"app":"Gimp","title":""})");
}

}  // namespace
}  // namespace dornak::capture
