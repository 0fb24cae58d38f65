// One call of the page into the core, and its answer, as the shell hands them over.
//
// The shell builds calls from its transport and delivers the answers; the command dispatcher
// (commands/dispatcher.h) routes them to handlers under the same names.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/json.h"

namespace dornak::shell {

using Bytes = std::vector<std::uint8_t>;

struct Header {
  std::string name;
  std::string value;  // the value's bytes as the page sent them
};

struct Call {
  // The command name as sent; compared exactly.
  std::string name;
  // JSON arguments (an object with one member per argument) or the raw request body.
  std::variant<json::Node, Bytes> payload = json::Node{};
  std::vector<Header> headers;
  // The label of the calling web view's window. The shell fills it in from the web view that
  // made the call; nothing the page sends can change it.
  std::string window;

  bool is_raw() const { return std::holds_alternative<Bytes>(payload); }
  const json::Node* arguments() const { return std::get_if<json::Node>(&payload); }
  const Bytes* body() const { return std::get_if<Bytes>(&payload); }

  // The first header of that name (names compare without regard to case), or nullptr.
  const std::string* header(std::string_view header_name) const {
    for (const Header& h : headers) {
      if (h.name.size() != header_name.size()) continue;
      bool same = true;
      for (std::size_t i = 0; i < h.name.size() && same; ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        same = lower(h.name[i]) == lower(header_name[i]);
      }
      if (same) return &h.value;
    }
    return nullptr;
  }
};

// What a call is answered with: a JSON value, raw bytes, or an error text that the page's call
// fails with. `none` is for the calls that end the process before they could be answered.
class Answer {
 public:
  enum class Kind { Value, Raw, Error, None };

  static Answer value(json::Json v) { return Answer(Kind::Value, std::move(v), {}, {}); }
  static Answer null() { return value(nullptr); }
  static Answer bytes(Bytes b) { return Answer(Kind::Raw, {}, std::move(b), {}); }
  static Answer error(std::string text) { return Answer(Kind::Error, {}, {}, std::move(text)); }
  static Answer none() { return Answer(Kind::None, {}, {}, {}); }

  Kind kind() const { return kind_; }
  bool is_error() const { return kind_ == Kind::Error; }
  const json::Json& json() const { return json_; }
  const Bytes& raw() const { return bytes_; }
  Bytes& raw() { return bytes_; }
  const std::string& error_text() const { return error_; }

 private:
  Answer(Kind kind, json::Json j, Bytes b, std::string e)
      : kind_(kind), json_(std::move(j)), bytes_(std::move(b)), error_(std::move(e)) {}
  Kind kind_;
  json::Json json_;
  Bytes bytes_;
  std::string error_;
};

// Answers a call. Called exactly once, on the main thread.
using Responder = std::function<void(Answer)>;

}  // namespace dornak::shell
