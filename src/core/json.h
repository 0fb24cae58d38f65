// The JSON layer: nlohmann's ordered JSON for building and writing values, and typed readers over
// a parsed tree that keeps what the reading rules need (member order, repeated keys, and where in
// the text each value ended), so that errors read like "missing field `scale` at line 1 column 2".
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/result.h"

namespace dornak::json {

// A value to build and write: object keys keep the order in which they were added.
using Json = nlohmann::ordered_json;

// Compact text, no white space between tokens; invalid UTF-8 in strings becomes U+FFFD.
std::string write_compact(const Json& value);
// Two spaces per level, "key": value, no line feed after the last brace.
std::string write_pretty(const Json& value);

// A parsed value.
struct Node {
  enum class Kind { Null, Bool, Integer, Float, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::string text;                                   // a string's value, or a number's literal
  std::vector<Node> items;                            // Array
  std::vector<std::pair<std::string, Node>> members;  // Object, in text order, repeated keys kept
  std::uint32_t line = 0;                             // where reading stopped after this value;
  std::uint32_t column = 0;                           // 0 when the value did not come from text

  bool is_null() const { return kind == Kind::Null; }
  bool is_object() const { return kind == Kind::Object; }
  bool is_array() const { return kind == Kind::Array; }
  bool is_string() const { return kind == Kind::String; }
  bool is_number() const { return kind == Kind::Integer || kind == Kind::Float; }
  // The first member under `key`, or nullptr.
  const Node* get(std::string_view key) const;
};

// A reader's error: its message and, for values read from text, the place where reading stopped.
struct Error {
  std::string message;
  std::uint32_t line = 0;
  std::uint32_t column = 0;

  // The message, followed by " at line L column C" when the place is known.
  std::string text() const;
};

template <class T>
using Read = Result<T, Error>;

inline tl::unexpected<Error> error_at(const Node& node, std::string message) {
  return tl::unexpected<Error>(Error{std::move(message), node.line, node.column});
}

struct ParseOptions {
  bool positions = true;  // record line and column in every node and error
  unsigned max_depth = 128;
};

// Parses exactly one value; white space may surround it, anything else after it is an error.
Read<Node> parse(std::string_view text, ParseOptions options = {});
// The tree of an already parsed value (no positions).
Node from_json(const Json& value);
Json to_json(const Node& node);

// What was found, as "invalid type" messages name it: null, boolean `true`, integer `5`,
// floating point `1.5`, string "x", sequence, map.
std::string describe(const Node& node);
// "invalid type: {found}, expected {expected}".
tl::unexpected<Error> invalid_type(const Node& node, std::string_view expected);

Read<bool> read_bool(const Node& node);
Read<std::string> read_string(const Node& node);
// A string that can name a file: one holding a NUL character is refused, and so is one that
// `paths::refusal` refuses (relative, or with a control character).
Read<std::string> read_path(const Node& node);
Read<double> read_f64(const Node& node);  // any number
Read<std::int64_t> read_i64(const Node& node);
Read<std::uint64_t> read_u64(const Node& node);
Read<std::uint32_t> read_u32(const Node& node);
Read<std::int32_t> read_i32(const Node& node);

// Null is none; anything else is read by `read`.
template <class F>
auto read_optional(const Node& node, F read) -> Read<std::optional<typename decltype(read(node))::value_type>> {
  using T = typename decltype(read(node))::value_type;
  if (node.is_null()) return std::optional<T>{};
  auto value = read(node);
  if (!value) return tl::unexpected(value.error());
  return std::optional<T>(std::move(*value));
}

template <class F>
auto read_vector(const Node& node, F read) -> Read<std::vector<typename decltype(read(node))::value_type>> {
  using T = typename decltype(read(node))::value_type;
  if (!node.is_array()) return invalid_type(node, "a sequence");
  std::vector<T> out;
  out.reserve(node.items.size());
  for (const Node& item : node.items) {
    auto value = read(item);
    if (!value) return tl::unexpected(value.error());
    out.push_back(std::move(*value));
  }
  return out;
}

// One value of an enumeration, by its JSON name.
template <class E>
struct Variant {
  std::string_view name;
  E value;
};

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`": the list in "unknown variant" messages.
std::string expected_variants(const std::vector<std::string_view>& names);

// An enumeration written as its name, or as an object with that one key and the value null.
template <class E, std::size_t N>
Read<E> read_enum(const Node& node, const std::array<Variant<E>, N>& variants) {
  const std::string* name = nullptr;
  if (node.is_string()) {
    name = &node.text;
  } else if (node.is_object() && node.members.size() == 1 && node.members[0].second.is_null()) {
    name = &node.members[0].first;
  } else {
    return invalid_type(node, "a string or a map with one key");
  }
  for (const auto& v : variants) {
    if (v.name == *name) return v.value;
  }
  std::vector<std::string_view> names;
  for (const auto& v : variants) names.push_back(v.name);
  return error_at(node, fmt::format("unknown variant `{}`, expected {}", *name, expected_variants(names)));
}

template <class E, std::size_t N>
std::string_view enum_name(const std::array<Variant<E>, N>& variants, E value) {
  for (const auto& v : variants) {
    if (v.value == value) return v.name;
  }
  return {};
}

// The members of an object read as a record. Keys match exactly; unknown keys are ignored;
// a known key given twice is "duplicate field `key`"; a missing one "missing field `key`".
class Fields {
 public:
  // The object, or "invalid type: …, expected {expected}" (for example "struct ScaleParams").
  static Read<Fields> of(const Node& node, std::string_view expected);

  // The member under `key` or nullptr when absent.
  Read<const Node*> find(std::string_view key) const;

  template <class F>
  auto required(std::string_view key, F read) const -> decltype(read(std::declval<const Node&>())) {
    auto found = find(key);
    if (!found) return tl::unexpected(found.error());
    if (*found == nullptr) return error_at(*node_, fmt::format("missing field `{}`", key));
    return read(**found);
  }

  template <class F, class T>
  auto or_default(std::string_view key, F read, T fallback) const -> decltype(read(std::declval<const Node&>())) {
    auto found = find(key);
    if (!found) return tl::unexpected(found.error());
    if (*found == nullptr) return fallback;
    return read(**found);
  }

  const Node& node() const { return *node_; }

 private:
  explicit Fields(const Node& node) : node_(&node) {}
  const Node* node_;
};

}  // namespace dornak::json
