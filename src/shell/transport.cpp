// The command transport's mapping of requests to calls and of answers to responses.
#include "shell/transport.h"

#include <fmt/format.h>

#include "config/config.h"
#include "core/json.h"
#include "core/percent.h"

namespace dornak::shell::transport {

namespace {

// Turns page requests into calls and answers into responses, working on plain values. A body error
// or JSON that does not parse leaves to_call as an Answer, which to_response can turn into a 400
// like any other error. Refusals, errors and JSON values all go through json_response, so the page
// gets JSON text for each. to_call does not look at the method; answer_without_call sorts out what
// is not POST.
constexpr std::string_view kJsonType = "application/json";

Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

Response json_response(int status, const json::Json& value) {
  return Response{status, std::string(kJsonType), bytes_of(json::write_compact(value)), cors_headers()};
}

}  // namespace

const Headers& cors_headers() {
  // The answers reach only views that passed the sender check; "*" widens nothing.
  static const Headers headers{{"Access-Control-Allow-Origin", "*"},
                               {"Access-Control-Allow-Methods", "POST, OPTIONS"},
                               {"Access-Control-Allow-Headers", "*"},
                               {"Access-Control-Max-Age", "600"},
                               {"Cache-Control", "no-store"}};
  return headers;
}

bool is_own_page(std::string_view uri) {
  return uri.starts_with(config::kPageOrigin) && uri.substr(config::kPageOrigin.size()).starts_with('/');
}

Response foreign_caller() { return json_response(403, json::Json(kForeignCallerText)); }

std::optional<Response> answer_without_call(std::string_view method) {
  if (method == "OPTIONS") return Response{204, {}, {}, cors_headers()};
  if (method != "POST") return json_response(405, json::Json(kPostOnlyText));
  return std::nullopt;
}

// The comparison is exact and the same as in to_call, so what is parsed as JSON is what gets the 4
// MiB limit; change both together.
std::size_t body_limit(std::string_view content_type) {
  return content_type == kJsonType ? kMaxJsonBodyBytes : kMaxBodyBytes;
}

// The shift turns bytes into whole MiB, rounding down: 4194304 becomes 4.
std::string too_large(std::size_t limit) { return fmt::format(fmt::runtime(kTooLargeText), limit >> 20); }

std::string unreadable(std::string_view reason) { return fmt::format(fmt::runtime(kUnreadableText), reason); }

std::variant<Call, Answer> to_call(Request request) {
  if (!request.body) return Answer::error(request.body.error());
  Call call;
  std::string_view name = request.path;
  if (name.starts_with('/')) name.remove_prefix(1);
  // Decoded after one leading slash is gone: /shot%5Fpng gives shot_png, and an encoded slash
  // stays in the name.
  call.name = percent_decode(name);
  call.window = std::move(request.window);
  call.headers = std::move(request.headers);
  if (request.content_type == kJsonType) {
    const std::string text(request.body->begin(), request.body->end());
    auto arguments = json::parse(text.empty() ? std::string_view("{}") : std::string_view(text));
    if (!arguments) return Answer::error(arguments.error().text());
    call.payload = std::move(*arguments);
  } else {
    call.payload = std::move(*request.body);
  }
  return call;
}

std::optional<Response> to_response(Answer answer) {
  switch (answer.kind()) {
    case Answer::Kind::Value: return json_response(200, answer.json());
    case Answer::Kind::Raw: return Response{200, "application/octet-stream", std::move(answer.raw()), cors_headers()};
    case Answer::Kind::Error: return json_response(400, json::Json(answer.error_text()));
    case Answer::Kind::None: break;
  }
  return std::nullopt;
}

}  // namespace dornak::shell::transport
