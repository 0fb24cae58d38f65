// The command transport between a page and the core as plain data: how a request of the page on
// the call scheme becomes a call, and how the call's answer becomes the response.
//
// The GTK shell reads the request from WebKit and writes the response back (gtk_shell.cpp); the
// mapping itself touches neither, so that the fake shell and its tests go through the same one.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/result.h"
#include "shell/call.h"

namespace dornak::shell::transport {

inline constexpr std::string_view kForeignCallerText = "Aufruf von einer fremden Seite abgelehnt";
inline constexpr std::string_view kPostOnlyText = "Nur POST-Aufrufe";
inline constexpr std::string_view kTooLargeText = "Der Aufruf ist größer als {} MiB und wird nicht angenommen";
inline constexpr std::string_view kUnreadableText = "Anfrage nicht lesbar: {}";

// The largest body a call may carry: an image of a 5K capture is a few tens of megabytes. A longer
// body is refused before it is read whole.
inline constexpr std::size_t kMaxBodyBytes = std::size_t{256} << 20;
// JSON arguments are small records; their tree takes many times the text's size in memory.
inline constexpr std::size_t kMaxJsonBodyBytes = std::size_t{4} << 20;

using Headers = std::vector<std::pair<std::string, std::string>>;

// A request of a page on the call scheme, as the web view hands it over.
struct Request {
  std::string method;  // "POST" for a call; empty when the web view gave none
  std::string path;    // "/" and the command name, percent-encoded
  std::vector<Header> headers;
  std::string content_type;  // empty when the request has none
  // The body as read, or why it could not be read (see `too_large`, `unreadable`).
  Result<Bytes> body = Bytes{};
  // The label of the calling web view's window.
  std::string window;
};

// What the web view answers the page with.
struct Response {
  int status = 200;
  std::string content_type;  // empty: none
  Bytes body;
  Headers headers;  // the cross-origin headers every answer of the call scheme carries
  bool operator==(const Response&) const = default;
};

// The cross-origin headers of every answer on the call scheme.
const Headers& cors_headers();

// Whether a page is the program's own: its address lies under the page origin.
bool is_own_page(std::string_view uri);

// The answer to a caller that is not one of the program's own pages (403).
Response foreign_caller();

// The answer to a request that is no call: the cross-origin preflight (OPTIONS, 204) and anything
// but POST (an image or link pointing here, 405). None for a POST request.
std::optional<Response> answer_without_call(std::string_view method);

// How many bytes the body of a request of this content type may have.
std::size_t body_limit(std::string_view content_type);
// The error texts of reading a body.
std::string too_large(std::size_t limit);
std::string unreadable(std::string_view reason);

// The call that `request` makes, or the answer that refuses it: a body that could not be read,
// or JSON arguments that do not parse. A JSON body ("application/json") becomes the arguments
// (an empty one counts as "{}"); any other body is the call's raw payload.
std::variant<Call, Answer> to_call(Request request);

// The response that carries `answer`; none for an answer that is no answer (the process is ending).
std::optional<Response> to_response(Answer answer);

}  // namespace dornak::shell::transport
