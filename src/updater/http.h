// The HTTPS client of the updater, over libcurl: one GET with headers, certificate and host-name
// checks, at most 10 redirects and only to https, a connect time-out and a low-speed limit, and
// the body whole or as a stream of chunks. Failures carry the client's texts ("error sending
// request for url (…)" and the like), which the update errors wrap.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "updater/config.h"

namespace dornak::updater {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The value of the first header named `name` (compared without regard to ASCII case), or none.
std::optional<std::string> find_header(const Headers& headers, std::string_view name);

struct HttpError {
  enum class Kind {
    Builder,           // the client could not be set up (a refused proxy address, say)
    Send,              // no connection, no name resolution, a failed TLS handshake, no answer in time
    Redirect,          // more redirects than the limit allows
    RedirectNotHttps,  // a redirect to a scheme other than https (`redirect_url`)
    Body,              // the body could not be read: broken off or stalled
    TooLarge,          // the body was longer than the request's limit
    Stopped,           // `go_on` said no
  };
  Kind kind;
  std::string url;           // the request's URL; left out of Body texts when empty
  std::string detail;        // libcurl's own explanation, for log lines only
  std::string redirect_url;  // for RedirectNotHttps: where the server pointed

  // "builder error", "error sending request for url (U)", "error following redirect for url (U)",
  // "error decoding response body" (with " for url (U)" when `url` is set), "response body too
  // large", "request stopped".
  std::string text() const;
};

// What a server that answered with redirects did, in German, for Redirect and RedirectNotHttps;
// none for the other kinds.
std::optional<std::string> redirect_failure(const HttpError& error);

struct HttpRequest {
  std::string url;
  Headers headers;
  std::string user_agent;
  HttpSettings settings;
  bool verify_peer = true;
  bool verify_host = true;
  std::optional<std::chrono::milliseconds> timeout;  // the whole transfer
  std::optional<std::size_t> max_body;               // a longer body is a TooLarge error
  // Reads the body up to the end of the connection, whatever Content-Length says (the caller checks
  // the length it trusts), and asks the server to close after the answer.
  bool read_to_close = false;
  std::optional<std::string> proxy;
  bool no_proxy = false;
  // Asked about once a second and after every piece while the transfer runs; false breaks it off
  // with a Stopped error.
  std::function<bool()> go_on;
};

struct HttpHead {
  long status = 0;
  Headers headers;  // of the final answer, after redirects
};

// Called once with the final answer's status and headers, before the first chunk; false ends the
// request there without reading the body (not an error).
using OnHead = std::function<bool(const HttpHead&)>;
// Called with each piece of the body; false breaks the request off with a Body error.
using OnChunk = std::function<bool(std::string_view)>;

Result<HttpHead, HttpError> http_get(const HttpRequest& request, const OnHead& on_head, const OnChunk& on_chunk);

// `text` parsed as an absolute URL of any scheme and written back in its normal form, or the URL
// parser's message ("empty host", "invalid port number", "relative URL without a base", …).
Result<std::string> parse_absolute_url(std::string_view text);

// The User-Agent of the updater's requests: "dornak-updater/<version>".
std::string updater_user_agent();

}  // namespace dornak::updater
