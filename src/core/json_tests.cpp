/*
 * Runs short JSON texts through parsing, typed reading and writing, and compares many results as
 * whole strings. A change in the wording of a message, or in how lines and columns are counted,
 * therefore fails here. Where the place does not matter, some cases parse with positions off and
 * compare the message alone. Trees read through Fields are kept in named variables, because Fields
 * only points into them.
 */
#include "core/json.h"

#include <gtest/gtest.h>

using namespace dornak::json;

namespace {

// The text is a C string and so ends at its first NUL, which is why the case with a NUL byte is
// built separately below.
struct ParseErrorCase {
  const char* text;
  const char* expected;
};

// Where the text breaks off, the column is the number of bytes read; elsewhere it is that of the
// offending byte. In `{"a": tru}` this is the brace at column 10, found where the "e" should be.
// The lone surrogate in a key is reported just after the key, at the colon.
TEST(JsonParse, ErrorsNameThePlace) {
  const ParseErrorCase cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{\"a\": 1} x", "trailing characters at line 1 column 10"},
      {"{\"a\": 1}\n{}", "trailing characters at line 2 column 1"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"[1, 2", "EOF while parsing a list at line 1 column 5"},
      {"{\"a\": tru}", "expected value at line 1 column 10"},
      {"\"\\udc00\"", "lone trailing surrogate in hex escape at line 1 column 8"},
      {"{\"\\udfff\": 1}", "lone trailing surrogate in hex escape at line 1 column 10"},
      {"1e999", "invalid number at line 1 column 1"},
  };
  for (const auto& c : cases) {
    auto parsed = parse(c.text);
    // Stops the test before `error()` is read from a result that holds a value.
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.error().text(), c.expected) << c.text;
  }
  // Text after a NUL byte is not the end of the text.
  const std::string after_nul("{\"a\": 1}\0{\"b\": 2}", 17);
  // The explicit length of 17 counts 8 bytes, the NUL and 8 more. Without it the string would end
  // at the NUL.
  auto parsed = parse(after_nul);
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().text(), "trailing characters at line 1 column 9");
}

// The texts cover a bare number, one with a sign, a fraction and a signed exponent, and one inside
// an object.
TEST(JsonParse, NumbersWorthZeroWithHugeExponents) {
  for (const char* text : {"0e418", "[-0.000E+99999, 1]", "{\"x\": 0e418}"}) {
    auto parsed = parse(text);
    ASSERT_TRUE(parsed) << text << ": " << parsed.error().text();
  }
  auto zero = parse("[0e418]");
  ASSERT_TRUE(zero);
  EXPECT_EQ(read_f64(zero->items[0]).value(), 0.0);
  // A surrogate pair stays valid.
  auto pair = parse("\"\\ud83d\\ude00\"");
  ASSERT_TRUE(pair);
  // The two escapes combine into U+1F600, four bytes in UTF-8, so the check for lone surrogates
  // must not fire.
  EXPECT_EQ(pair->text, "\xF0\x9F\x98\x80");
}

TEST(JsonParse, KeepsOrderRepeatsAndNumberKinds) {
  auto parsed = parse(R"({"b": 1, "a": 1.0, "b": "x", "n": null})");
  ASSERT_TRUE(parsed);
  // Four members, because both values under "b" are kept.
  ASSERT_EQ(parsed->members.size(), 4u);
  EXPECT_EQ(parsed->members[0].first, "b");
  EXPECT_EQ(parsed->members[0].second.kind, Node::Kind::Integer);
  EXPECT_EQ(parsed->members[1].second.kind, Node::Kind::Float);
  EXPECT_EQ(parsed->members[2].second.text, "x");
}

TEST(JsonParse, RejectsInvalidUtf8AndDeepNesting) {
  // The byte 0xFF occurs nowhere in valid UTF-8.
  EXPECT_FALSE(parse("\"\xff\""));
  // Refused at the 129th bracket by the default depth limit, while the 100 levels below stay
  // within it.
  EXPECT_FALSE(parse(std::string(100000, '[')));
  EXPECT_TRUE(parse(std::string(100, '[') + std::string(100, ']')));
}

struct TypeCase {
  const char* text;
  Read<std::uint32_t> (*read)(const Node&);
  const char* expected;
};

TEST(JsonRead, IntegerMessages) {
  // The lambda captures nothing, so it converts to the plain function pointer in TypeCase.
  auto u32 = [](const Node& n) { return read_u32(n); };
  const TypeCase cases[] = {
      {"1.0", u32, "invalid type: floating point `1.0`, expected u32"},
      {"-1", u32, "invalid value: integer `-1`, expected u32"},
      {"4294967296", u32, "invalid value: integer `4294967296`, expected u32"},
      {"\"5\"", u32, "invalid type: string \"5\", expected u32"},
      {"null", u32, "invalid type: null, expected u32"},
  };
  for (const auto& c : cases) {
    // Without positions the line stays 0, so the expected texts have no place at the end.
    auto node = parse(c.text, {.positions = false});
    ASSERT_TRUE(node);
    auto value = c.read(*node);
    ASSERT_FALSE(value) << c.text;
    EXPECT_EQ(value.error().text(), c.expected);
  }
  // The largest u32, one less than the value refused above.
  EXPECT_EQ(*read_u32(*parse("4294967295")), 4294967295u);
  EXPECT_DOUBLE_EQ(*read_f64(*parse("2")), 2.0);
}

enum class Shade { Light, Dark, Auto };
constexpr std::array<Variant<Shade>, 3> kShades{
    {{"light", Shade::Light}, {"dark", Shade::Dark}, {"auto", Shade::Auto}}};

TEST(JsonRead, EnumerationsByNameOrUnitObject) {
  EXPECT_EQ(*read_enum(*parse(R"("dark")"), kShades), Shade::Dark);
  EXPECT_EQ(*read_enum(*parse(R"({"auto": null})"), kShades), Shade::Auto);
  // Names are compared with case, so "Dark" does not match "dark".
  auto bad = read_enum(*parse(R"("Dark")", {.positions = false}), kShades);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "unknown variant `Dark`, expected one of `light`, `dark`, `auto`");
  EXPECT_EQ(expected_variants({"png", "auto"}), "`png` or `auto`");
}

TEST(JsonRead, FieldsOfARecord) {
  auto node = parse(R"({"scale": 2, "extra": [1, {"x": 2}]})");
  auto fields = Fields::of(*node, "struct ScaleParams");
  ASSERT_TRUE(fields);
  EXPECT_DOUBLE_EQ(*fields->required("scale", read_f64), 2.0);
  // A missing field has no place of its own, so the error takes that of the whole object, whose
  // closing brace is byte 36.
  EXPECT_EQ(fields->required("path", read_string).error().text(), "missing field `path` at line 1 column 36");
  EXPECT_EQ(*fields->or_default("flag", read_bool, true), true);

  auto twice = parse(R"({"scale": 2, "scale": 3})");
  auto f2 = Fields::of(*twice, "struct ScaleParams");
  // Column 23 is the second value, the 3, and not the first.
  EXPECT_EQ(f2->required("scale", read_f64).error().text(), "duplicate field `scale` at line 1 column 23");

  auto array = parse("[2]", {.positions = false});
  EXPECT_EQ(Fields::of(*array, "struct ScaleParams").error().text(),
            "invalid type: sequence, expected struct ScaleParams");
}

TEST(JsonRead, OptionalsAndVectors) {
  auto none = read_optional(*parse("null"), read_string);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  auto list = read_vector(*parse(R"(["a", "b"])"), read_string);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->size(), 2u);
  // One item of the wrong type fails the whole list.
  EXPECT_FALSE(read_vector(*parse(R"(["a", 1])"), read_string));
}

TEST(JsonWrite, OrderFloatsAndEscapes) {
  Json value = Json::object();
  // "zeta" is added before "alpha" so that sorting by key would show up as a failure.
  value["zeta"] = 2.0;
  value["alpha"] = "a/b \"ä\"\n\x01";
  value["none"] = nullptr;
  EXPECT_EQ(write_compact(value), R"({"zeta":2.0,"alpha":"a/b \"ä\"\n\u0001","none":null})");
  // Each inner pair starts with a string, so nlohmann builds objects from these braces and not
  // arrays.
  EXPECT_EQ(write_pretty(Json{{"a", Json{{"b", 1}}}}), "{\n  \"a\": {\n    \"b\": 1\n  }\n}");
  EXPECT_EQ(write_compact(Json("\xff")), "\"\xEF\xBF\xBD\"");
}

TEST(JsonTree, RoundTripThroughNlohmann) {
  auto node = parse(R"({"a": [1, 2.5, "x", true, null], "b": {"c": -3}})");
  EXPECT_EQ(write_compact(to_json(*node)), R"({"a":[1,2.5,"x",true,null],"b":{"c":-3}})");
  // The second trip goes through from_json, so it also covers turning numbers back into literals.
  EXPECT_EQ(write_compact(to_json(from_json(to_json(*node)))), write_compact(to_json(*node)));
}

}  // namespace
