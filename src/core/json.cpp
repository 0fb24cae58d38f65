// Parsing with RapidJSON's SAX reader into our tree, the typed readers, and writing.
#include "core/json.h"

#include <charconv>
#include <cmath>
#include <limits>

#include <rapidjson/error/error.h>
#include <rapidjson/reader.h>

#include "core/paths.h"
#include "core/utf8.h"

namespace dornak::json {

// An indent of -1 puts everything on one line, and the false argument leaves non-ASCII characters
// as they are instead of escaping them. The replace handler matters because dump's default handler
// throws on invalid UTF-8.
std::string write_compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string write_pretty(const Json& value) { return value.dump(2, ' ', false, Json::error_handler_t::replace); }

// The scan is linear, and the pointer leads into `members`, so it is good only while that vector
// is unchanged. A repeated key is passed over silently here, whereas Fields::find reports it.
const Node* Node::get(std::string_view key) const {
  for (const auto& [k, v] : members) {
    if (k == key) return &v;
  }
  return nullptr;
}

// Real lines are counted from 1, so a line of 0 can stand for an unknown place, as after parsing
// with positions off.
std::string Error::text() const {
  if (line == 0) return message;
  return fmt::format("{} at line {} column {}", message, line, column);
}

namespace {

// A UTF-8 input stream that counts lines and columns as RapidJSON consumes it.
class CountingStream {
 public:
  using Ch = char;
  explicit CountingStream(std::string_view text) : text_(text) {}
  // RapidJSON takes '\0' as the end of input. A NUL byte inside the text therefore looks the same
  // as the real end, and parse_once tells them apart afterwards with Tell.
  Ch Peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
  Ch Take() {
    // The position does not move past the end, so Tell never exceeds the size of the text.
    if (pos_ >= text_.size()) return '\0';
    const Ch c = text_[pos_++];
    if (c == '\n') {
      ++line_;
      // The column is the number of bytes already taken from the current line. A multi-byte UTF-8
      // character therefore counts once per byte.
      column_ = 0;
    } else {
      ++column_;
    }
    return c;
  }
  std::size_t Tell() const { return pos_; }
  // The stream interface asks for these four writing functions, but RapidJSON calls them only when
  // it parses in place, which is not done here.
  Ch* PutBegin() { return nullptr; }
  void Put(Ch) {}
  void Flush() {}
  std::size_t PutEnd(Ch*) { return 0; }

  std::uint32_t line() const { return line_; }
  std::uint32_t column() const { return column_; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  std::uint32_t line_ = 1;
  std::uint32_t column_ = 0;
};

// Builds the tree from the reader's events. Each open array or object has a frame on `stack_`, and
// a finished value moves into the frame below it or, with none open, becomes the root. A handler
// that returns false makes RapidJSON stop with a plain termination code, so the two flags keep the
// actual reason for parse_once.
class TreeBuilder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, TreeBuilder> {
 public:
  TreeBuilder(const CountingStream& stream, ParseOptions options) : stream_(stream), options_(options) {}

  bool Null() { return scalar(Node{}); }
  bool Bool(bool b) {
    Node n;
    n.kind = Node::Kind::Bool;
    n.boolean = b;
    return scalar(std::move(n));
  }
  // Keeping the literal defers the choice of number type to the readers and loses no digits. The
  // kind depends on spelling alone: "-1" is an Integer, while "1.0" and "1e2" are Floats.
  bool RawNumber(const char* str, rapidjson::SizeType length, bool) {
    Node n;
    n.text.assign(str, length);
    n.kind = n.text.find_first_of(".eE") == std::string::npos ? Node::Kind::Integer : Node::Kind::Float;
    return scalar(std::move(n));
  }
  bool String(const char* str, rapidjson::SizeType length, bool) {
    // RapidJSON writes a lone trailing surrogate escape ("\udc00") as bytes that are no UTF-8.
    if (!utf8::is_valid(std::string_view(str, length))) return lone_surrogate();
    Node n;
    n.kind = Node::Kind::String;
    n.text.assign(str, length);
    return scalar(std::move(n));
  }
  bool StartObject() { return open(Node::Kind::Object); }
  bool Key(const char* str, rapidjson::SizeType length, bool) {
    if (!utf8::is_valid(std::string_view(str, length))) return lone_surrogate();
    // The key waits in the object's frame until its value is complete, which may be after many
    // nested events, since deeper objects have frames of their own.
    stack_.back().pending_key.assign(str, length);
    return true;
  }
  bool EndObject(rapidjson::SizeType) { return close(); }
  bool StartArray() { return open(Node::Kind::Array); }
  bool EndArray(rapidjson::SizeType) { return close(); }

  bool too_deep() const { return too_deep_; }
  bool lone_surrogate_seen() const { return lone_surrogate_; }
  // Moves the tree out, so it is meant to be called once, after a parse that succeeded.
  Node take_root() { return std::move(root_); }

 private:
  struct Frame {
    Node node;
    std::string pending_key;
  };

  // Reads the stream's current place, so it has to run when the value has just ended, before the
  // reader goes on.
  void mark(Node& n) const {
    if (!options_.positions) return;
    n.line = stream_.line();
    n.column = stream_.column();
  }

  bool place(Node&& n) {
    if (stack_.empty()) {
      root_ = std::move(n);
      return true;
    }
    Frame& top = stack_.back();
    if (top.node.kind == Node::Kind::Array) {
      top.node.items.push_back(std::move(n));
    } else {
      top.node.members.emplace_back(std::move(top.pending_key), std::move(n));
      // A moved-from string has an unspecified content, so it is emptied explicitly.
      top.pending_key.clear();
    }
    return true;
  }

  bool scalar(Node&& n) {
    mark(n);
    return place(std::move(n));
  }

  bool open(Node::Kind kind) {
    // The stack size is the number of containers already open. With a limit of 128, the 129th
    // nested bracket is refused. The limit also bounds the recursion of to_json and of the
    // destruction of a parsed tree.
    if (stack_.size() >= options_.max_depth) {
      too_deep_ = true;
      return false;
    }
    Frame f;
    f.node.kind = kind;
    stack_.push_back(std::move(f));
    return true;
  }

  bool close() {
    // The node is taken out before its frame is popped, and the frame is popped before `place`
    // runs, so that `place` sees the parent on top.
    Node n = std::move(stack_.back().node);
    stack_.pop_back();
    // For "[2]" the stream has taken two bytes at this point, and the increment below makes the
    // recorded column 3, that of the bracket itself.
    mark(n);
    // The iterative reader reports a closing bracket before it consumes it.
    if (options_.positions) ++n.column;
    return place(std::move(n));
  }

  // A reference to the very stream the reader consumes. It must outlive the builder, which holds
  // in parse_once because the stream is declared first.
  const CountingStream& stream_;
  ParseOptions options_;
  std::vector<Frame> stack_;
  Node root_;
  bool too_deep_ = false;
  bool lone_surrogate_ = false;

  bool lone_surrogate() {
    lone_surrogate_ = true;
    return false;
  }
};

// RapidJSON uses one code both for text that breaks off and for a wrong character, so `at_end`
// picks between the two. For "[1, 2" the error offset equals the length, which gives "EOF while
// parsing a list". For "[1 2" it would be "expected `,` or `]`".
std::string parse_message(rapidjson::ParseErrorCode code, bool at_end) {
  using namespace rapidjson;
  switch (code) {
    case kParseErrorDocumentEmpty: return "EOF while parsing a value";
    case kParseErrorDocumentRootNotSingular: return "trailing characters";
    case kParseErrorValueInvalid: return at_end ? "EOF while parsing a value" : "expected value";
    case kParseErrorObjectMissName: return at_end ? "EOF while parsing an object" : "key must be a string";
    case kParseErrorObjectMissColon: return at_end ? "EOF while parsing an object" : "expected `:`";
    case kParseErrorObjectMissCommaOrCurlyBracket:
      return at_end ? "EOF while parsing an object" : "expected `,` or `}`";
    case kParseErrorArrayMissCommaOrSquareBracket: return at_end ? "EOF while parsing a list" : "expected `,` or `]`";
    case kParseErrorStringUnicodeEscapeInvalidHex: return "invalid escape";
    case kParseErrorStringUnicodeSurrogateInvalid: return "lone leading surrogate in hex escape";
    case kParseErrorStringEscapeInvalid: return "invalid escape";
    case kParseErrorStringMissQuotationMark: return "EOF while parsing a string";
    case kParseErrorStringInvalidEncoding: return "invalid unicode code point";
    case kParseErrorNumberTooBig:
    case kParseErrorNumberMissFraction:
    case kParseErrorNumberMissExponent: return "invalid number";
    case kParseErrorTermination: return "recursion limit exceeded";
    default: return "invalid JSON";
  }
}

// Walks the text again from its start, which costs time only when there is an error. In `{"a" 1}`
// the digit is at offset 5, which gives column 6. An offset at the end of the text gets no extra
// step, so the column is then the length of the last line.
void place_of(std::string_view text, std::size_t offset, std::uint32_t& line, std::uint32_t& column) {
  line = 1;
  column = 0;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  // The place is that of the offending character itself, counted from 1.
  if (offset < text.size()) ++column;
}

}  // namespace

namespace {

// Only the four characters JSON allows as white space. std::isspace would also accept a vertical
// tab or a form feed.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// RapidJSON refuses a number whose exponent overflows even when its mantissa is zero ("0e418"),
// which is a valid JSON number worth 0. The exponent of such a number at `offset` is blanked out
// (same length, so every position stays); false when the number there is not of that kind.
bool blank_zero_exponent(std::string& text, std::size_t offset) {
  // For a number that is too big, RapidJSON reports the offset where the number starts, sign
  // included.
  std::size_t i = offset;
  if (i < text.size() && text[i] == '-') ++i;
  const std::size_t mantissa = i;
  while (i < text.size() && (text[i] == '0' || text[i] == '.')) ++i;
  // A digit other than 0 ends the scan before the exponent, so "1e999" and "0.5e999" are refused
  // here and keep their error.
  if (i == mantissa || i >= text.size() || (text[i] != 'e' && text[i] != 'E')) return false;
  std::size_t end = i + 1;
  if (end < text.size() && (text[end] == '+' || text[end] == '-')) ++end;
  while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
  // Spaces are harmless after a number: "0e418" turns into "0" followed by four blanks.
  for (std::size_t k = i; k < end; ++k) text[k] = ' ';
  return true;
}

Read<Node> parse_once(std::string_view text, ParseOptions options, rapidjson::ParseErrorCode& code,
                      std::size_t& error_offset) {
  CountingStream stream(text);
  TreeBuilder builder(stream, options);
  rapidjson::Reader reader;
  // Numbers as strings bring every number to RawNumber, encoding validation refuses raw bytes that
  // are no UTF-8, and the iterative mode keeps deep nesting off the call stack.
  constexpr unsigned kFlags =
      rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseValidateEncodingFlag | rapidjson::kParseIterativeFlag;
  const rapidjson::ParseResult result = reader.Parse<kFlags>(stream, builder);
  // Both outputs are set on success too. When the check after the reader fails instead, the code
  // still says no error, so `parse` does not try again.
  code = result.Code();
  error_offset = result.Offset();
  auto failed = [&](std::string message, std::size_t offset) -> Read<Node> {
    Error e;
    e.message = std::move(message);
    if (options.positions) place_of(text, offset, e.line, e.column);
    return tl::unexpected(std::move(e));
  };
  if (result.IsError()) {
    // RapidJSON reports trailing characters at the white space before them; report the character.
    std::size_t offset = result.Offset();
    if (result.Code() == rapidjson::kParseErrorDocumentRootNotSingular) {
      while (offset < text.size() && is_space(text[offset])) ++offset;
    }
    const bool at_end = offset >= text.size();
    // The builder's own reasons go first, because RapidJSON's code says only that a handler
    // stopped it.
    if (builder.too_deep()) return failed("recursion limit exceeded", offset);
    if (builder.lone_surrogate_seen()) return failed("lone trailing surrogate in hex escape", offset);
    return failed(parse_message(result.Code(), at_end), offset);
  }
  // The reader stops at a NUL as if the text ended there: what follows must be white space too.
  std::size_t rest = stream.Tell();
  while (rest < text.size() && is_space(text[rest])) ++rest;
  // In `{"a": 1}`, a NUL, then `{"b": 2}`, the reader stops at offset 8. The NUL is no white
  // space, so the error names column 9.
  if (rest < text.size()) return failed("trailing characters", rest);
  return builder.take_root();
}

}  // namespace

Read<Node> parse(std::string_view text, ParseOptions options) {
  rapidjson::ParseErrorCode code{};
  std::size_t offset = 0;
  auto parsed = parse_once(text, options, code, offset);
  if (parsed || code != rapidjson::kParseErrorNumberTooBig) return parsed;
  // Only numbers worth zero are read again; each pass blanks one of them.
  std::string fixed(text);
  // The loop ends because a blanked number cannot overflow again. For "[0e418, 0e500]" the failing
  // offsets are 1 and then 8, and the third reading succeeds. A number that is truly too big
  // leaves the last error in place.
  while (!parsed && code == rapidjson::kParseErrorNumberTooBig && blank_zero_exponent(fixed, offset)) {
    parsed = parse_once(fixed, options, code, offset);
  }
  return parsed;
}

// Recurses once per level of nesting. The numbers become literals again, so the typed readers
// treat the result like parsed text.
Node from_json(const Json& value) {
  Node n;
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded: break;
    case Json::value_t::boolean:
      n.kind = Node::Kind::Bool;
      n.boolean = value.get<bool>();
      break;
    case Json::value_t::number_integer:
      n.kind = Node::Kind::Integer;
      n.text = std::to_string(value.get<std::int64_t>());
      break;
    // Kept apart from the signed case so that values above the signed 64-bit maximum survive.
    case Json::value_t::number_unsigned:
      n.kind = Node::Kind::Integer;
      n.text = std::to_string(value.get<std::uint64_t>());
      break;
    case Json::value_t::number_float:
      n.kind = Node::Kind::Float;
      n.text = value.dump();
      break;
    case Json::value_t::string:
      n.kind = Node::Kind::String;
      n.text = value.get<std::string>();
      break;
    // JSON has no binary type, so the bytes become an array of integers.
    case Json::value_t::binary:
      n.kind = Node::Kind::Array;
      for (auto byte : value.get_binary()) n.items.push_back(from_json(Json(byte)));
      break;
    case Json::value_t::array:
      n.kind = Node::Kind::Array;
      for (const auto& item : value) n.items.push_back(from_json(item));
      break;
    case Json::value_t::object:
      n.kind = Node::Kind::Object;
      for (const auto& [k, v] : value.items()) n.members.emplace_back(k, from_json(v));
      break;
  }
  return n;
}

namespace {

template <class T>
bool parse_integer(const std::string& text, T& out) {
  const char* first = text.data();
  const char* last = first + text.size();
  auto [ptr, ec] = std::from_chars(first, last, out);
  // The whole text must be used up. A value out of range fails through `ec`, and a minus sign
  // fails for an unsigned type.
  return ec == std::errc() && ptr == last;
}

// When from_chars reports an error, as for the tiny literal 1e-999, it leaves `d` untouched and
// the result is 0.
double float_value(const Node& node) {
  double d = 0;
  const char* first = node.text.data();
  std::from_chars(first, first + node.text.size(), d);  // locale-independent, unlike strtod
  return d;
}

// Infinity is handled first, or it would come out as "inf.0". A whole number such as 2.0 is
// formatted as "2" and gets its ".0" back, so that messages show it as a float.
std::string float_text(double d) {
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  std::string s = fmt::format("{}", d);
  if (s.find_first_of(".eE") == std::string::npos) s += ".0";
  return s;
}

}  // namespace

Json to_json(const Node& node) {
  switch (node.kind) {
    case Node::Kind::Null: return nullptr;
    case Node::Kind::Bool: return node.boolean;
    case Node::Kind::Integer: {
      std::int64_t i = 0;
      // The signed type is tried first, then the unsigned one. 9223372036854775808 fits only the
      // second, and 18446744073709551616 fits neither and becomes a double, which may round.
      if (parse_integer(node.text, i)) return i;
      std::uint64_t u = 0;
      if (parse_integer(node.text, u)) return u;
      return float_value(node);
    }
    case Node::Kind::Float: return float_value(node);
    case Node::Kind::String: return node.text;
    case Node::Kind::Array: {
      Json a = Json::array();
      for (const Node& item : node.items) a.push_back(to_json(item));
      return a;
    }
    case Node::Kind::Object: {
      Json o = Json::object();
      for (const auto& [k, v] : node.members) {
        // The first of repeated keys wins, in agreement with Node::get: `{"b": 1, "b": "x"}` gives
        // `{"b":1}`.
        if (!o.contains(k)) o[k] = to_json(v);
      }
      return o;
    }
  }
  return nullptr;
}

// An integer within 64 bits is quoted as it was written, while a float goes through a double, so
// 1.50 is shown as `1.5`. An integer beyond 64 bits is named as a floating point value too:
// 18446744073709551616 reads `1.8446744073709552e+19`.
std::string describe(const Node& node) {
  switch (node.kind) {
    case Node::Kind::Null: return "null";
    case Node::Kind::Bool: return node.boolean ? "boolean `true`" : "boolean `false`";
    case Node::Kind::Integer: {
      std::int64_t i = 0;
      std::uint64_t u = 0;
      if (parse_integer(node.text, i) || parse_integer(node.text, u)) return fmt::format("integer `{}`", node.text);
      return fmt::format("floating point `{}`", float_text(float_value(node)));
    }
    case Node::Kind::Float: return fmt::format("floating point `{}`", float_text(float_value(node)));
    case Node::Kind::String: return fmt::format("string \"{}\"", node.text);
    case Node::Kind::Array: return "sequence";
    case Node::Kind::Object: return "map";
  }
  return "value";
}

tl::unexpected<Error> invalid_type(const Node& node, std::string_view expected) {
  return error_at(node, fmt::format("invalid type: {}, expected {}", describe(node), expected));
}

// Nothing is converted: the number 1 and the string "true" are both errors.
Read<bool> read_bool(const Node& node) {
  if (node.kind != Node::Kind::Bool) return invalid_type(node, "a boolean");
  return node.boolean;
}

Read<std::string> read_string(const Node& node) {
  if (!node.is_string()) return invalid_type(node, "a string");
  return node.text;
}

Read<std::string> read_path(const Node& node) {
  if (!node.is_string()) return invalid_type(node, "a string");
  // The system would cut the path at the NUL and act on another file.
  if (node.text.find('\0') != std::string::npos) {
    return error_at(node, "invalid value: a path with a NUL character, expected a path");
  }
  // Runs after the NUL check, so a path with a NUL gets the message above and not the one from
  // `refusal`.
  if (auto refused = paths::refusal(node.text)) return error_at(node, *refused);
  return node.text;
}

// Integers are accepted as well. Those beyond 53 bits may round: 9007199254740993 is read as
// 9007199254740992.
Read<double> read_f64(const Node& node) {
  if (!node.is_number()) return invalid_type(node, "f64");
  return float_value(node);
}

namespace {

template <class T>
Read<T> read_integer(const Node& node, std::string_view name) {
  // A float is refused even when it is whole, so "1.0" is no u32.
  if (node.kind != Node::Kind::Integer) return invalid_type(node, name);
  T value{};
  if (parse_integer(node.text, value)) return value;
  std::int64_t i = 0;
  std::uint64_t u = 0;
  // The number is an integer but outside the range of T, so the message says "invalid value" and
  // not "invalid type". For u32 this is the case with -1 and 4294967296.
  if (parse_integer(node.text, i) || parse_integer(node.text, u)) {
    return error_at(node, fmt::format("invalid value: integer `{}`, expected {}", node.text, name));
  }
  return invalid_type(node, name);  // beyond 64 bits: a float to the reader
}

}  // namespace

Read<std::int64_t> read_i64(const Node& node) { return read_integer<std::int64_t>(node, "i64"); }
Read<std::uint64_t> read_u64(const Node& node) { return read_integer<std::uint64_t>(node, "u64"); }
Read<std::uint32_t> read_u32(const Node& node) { return read_integer<std::uint32_t>(node, "u32"); }
Read<std::int32_t> read_i32(const Node& node) { return read_integer<std::int32_t>(node, "i32"); }

std::string expected_variants(const std::vector<std::string_view>& names) {
  if (names.empty()) return "no variants";
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("`{}`", names[i]);
  }
  return out;
}

// The result keeps a pointer to `node`, so the tree has to outlive it.
Read<Fields> Fields::of(const Node& node, std::string_view expected) {
  if (!node.is_object()) return invalid_type(node, expected);
  return Fields(node);
}

// The scan goes on after a match in order to notice a repeat, and the error carries the place of
// the second value. An absent key is a success that holds nullptr, so callers check the result
// first and the pointer next. Repeats of keys that nobody looks up go unnoticed.
Read<const Node*> Fields::find(std::string_view key) const {
  const Node* found = nullptr;
  for (const auto& [k, v] : node_->members) {
    if (k != key) continue;
    if (found != nullptr) return error_at(v, fmt::format("duplicate field `{}`", key));
    found = &v;
  }
  return found;
}

}  // namespace dornak::json
