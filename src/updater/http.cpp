// libcurl behind the updater's HTTPS client.
#include "updater/http.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "config/identity.h"
#include "core/ascii.h"

namespace dornak::updater {

namespace {

// Used both as curl's limit and in the message of redirect_failure, so the two cannot drift apart.
// It is a long because curl_easy_setopt reads numeric options as long.
constexpr long kMaxRedirects = 10;

// Both entry points, parse_absolute_url and http_get, call this first. The once_flag keeps threads
// that start together from initialising the library twice.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// State shared by the curl callbacks and http_get. Curl reports an abort by a callback only as a
// general error code, so the flags record the actual reason, and http_get reads them after the
// transfer.
struct Transfer {
  CURL* curl = nullptr;
  const OnHead* on_head = nullptr;
  const OnChunk* on_chunk = nullptr;
  std::optional<std::size_t> max_body;
  HttpHead head;
  bool head_delivered = false;
  bool stopped_at_head = false;  // on_head said no: not an error
  bool over_limit = false;
  bool chunk_refused = false;
  bool stopped = false;
  const std::function<bool()>* go_on = nullptr;
  std::size_t received = 0;

  // Whether the caller wants the transfer to go on; remembers a no.
  bool going_on() {
    if (stopped) return false;
    // An empty function means that nobody wants to stop the transfer. A no is final: the caller is
    // not asked again.
    if (*go_on && !(*go_on)()) stopped = true;
    return !stopped;
  }

  // Hands the head over once; false when the caller wants no body.
  bool deliver_head() {
    if (head_delivered) return !stopped_at_head;
    // Set before the caller is asked, so the head is handed over at most once. http_get later uses
    // the flag to tell a failure in the body from one before it.
    head_delivered = true;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &head.status);
    if (*on_head && !(*on_head)(head)) stopped_at_head = true;
    return !stopped_at_head;
  }
};

// Header lines of every answer in a redirect chain arrive here; a status line starts a new set.
size_t on_header_line(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // Without this, the headers of a redirecting answer would mix with those of the final one, and
    // find_header would return the older value first.
    t->head.headers.clear();
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    t->head.headers.emplace_back(std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
  }
  // Curl treats any other return value as a failure, so lines that are neither a status nor a
  // header, such as the closing blank line, are accepted too.
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  // The first piece of the body is the moment at which the head is handed over; a caller that
  // wants no body ends the transfer here.
  if (!t->deliver_head()) return CURL_WRITEFUNC_ERROR;
  // The limit is tested before the chunk is passed on. With a limit of 100 and 90 bytes received,
  // a chunk of 10 is accepted, while one of 20 is refused whole and the caller never sees it.
  if (t->max_body && t->received + n > *t->max_body) {
    t->over_limit = true;
    return CURL_WRITEFUNC_ERROR;
  }
  t->received += n;
  if (*t->on_chunk && !(*t->on_chunk)(std::string_view(data, n))) {
    t->chunk_refused = true;
    return CURL_WRITEFUNC_ERROR;
  }
  return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // A non-zero return makes curl abort the transfer. Curl also calls this while no data arrives,
  // so a stalled transfer can be stopped as well.
  return static_cast<Transfer*>(user)->going_on() ? 0 : 1;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

std::optional<std::string> find_header(const Headers& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    // Header names are compared without regard to case. The first match wins, and the value is
    // returned as a copy.
    if (ascii::iequals(key, name)) return value;
  }
  return std::nullopt;
}

std::string HttpError::text() const {
  switch (kind) {
    case Kind::Builder: return "builder error";
    case Kind::Send: return fmt::format("error sending request for url ({})", url);
    case Kind::Redirect:
    // Both redirect kinds share this general text; redirect_failure gives the wording that tells
    // them apart.
    case Kind::RedirectNotHttps: return fmt::format("error following redirect for url ({})", url);
    case Kind::Body:
      if (url.empty()) return "error decoding response body";
      return fmt::format("error decoding response body for url ({})", url);
    case Kind::TooLarge: return "response body too large";
    case Kind::Stopped: return "request stopped";
  }
  return "builder error";
}

std::optional<std::string> redirect_failure(const HttpError& error) {
  if (error.kind == HttpError::Kind::Redirect) {
    return fmt::format("Der Update-Server leitet ohne Ende weiter (mehr als {} Weiterleitungen)", kMaxRedirects);
  }
  if (error.kind == HttpError::Kind::RedirectNotHttps) {
    return fmt::format("Der Update-Server leitet auf eine Adresse ohne HTTPS um: {}", error.redirect_url);
  }
  // For every other kind there is no special wording, and ask_endpoint falls back to text().
  return std::nullopt;
}

Result<std::string> parse_absolute_url(std::string_view text) {
  init_curl_once();
  if (text.size() > 0xFFFFFFFFull) return fail("URLs more than 4 GB are not supported");
  CURLU* url = curl_url();
  if (url == nullptr) return fail("relative URL without a base");
  // A string_view need not end in a null character, which curl's C interface requires.
  const std::string owned(text);
  // The flag lets schemes pass that this libcurl does not support, so this function judges only
  // the form of the URL; http_get restricts the scheme to https. No default scheme is requested,
  // which is why "/relative" is refused.
  const CURLUcode code = curl_url_set(url, CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME);
  std::string out;
  if (code == CURLUE_OK) {
    char* normal = nullptr;
    if (curl_url_get(url, CURLUPART_URL, &normal, 0) == CURLUE_OK && normal != nullptr) out = normal;
    curl_free(normal);
  }
  curl_url_cleanup(url);
  switch (code) {
    case CURLUE_OK: return out;
    case CURLUE_NO_HOST: return fail("empty host");
    case CURLUE_BAD_PORT_NUMBER: return fail("invalid port number");
    case CURLUE_BAD_IPV6: return fail("invalid IPv6 address");
    case CURLUE_BAD_HOSTNAME: return fail("invalid domain character");
    default: return fail("relative URL without a base");
  }
}

std::string updater_user_agent() { return fmt::format("dornak-updater/{}", config::kVersion); }

Result<HttpHead, HttpError> http_get(const HttpRequest& request, const OnHead& on_head, const OnChunk& on_chunk) {
  init_curl_once();
  auto builder_error = [&](std::string detail) {
    return tl::unexpected(HttpError{HttpError::Kind::Builder, request.url, std::move(detail)});
  };

  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return builder_error("curl_easy_init failed");
  CURL* c = curl.get();

  Transfer t;
  t.curl = c;
  t.on_head = &on_head;
  t.on_chunk = &on_chunk;
  t.max_body = request.max_body;
  t.go_on = &request.go_on;

  std::unique_ptr<curl_slist, SlistDeleter> headers;
  // A copy, because the request is const and a Connection header may have to be added.
  Headers sent = request.headers;
  // With `read_to_close` the Content-Length is ignored and the end of the connection marks the end
  // of the body, so the server is asked to close it.
  if (request.read_to_close && !find_header(sent, "Connection")) sent.emplace_back("Connection", "close");
  for (const auto& [key, value] : sent) {
    // Curl sends a header with an empty value only when it is written as "Name;". The form "Name:"
    // would remove the header instead.
    const std::string line = value.empty() ? key + ";" : key + ": " + value;
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (next == nullptr) return builder_error("out of memory");
    // The append returns the head of the same list, now longer. Ownership is given up before the
    // reset, or the reset would free the list it is about to hold. If the append fails, the old
    // list is still owned and gets freed.
    headers.release();
    headers.reset(next);
  }

  char error_buffer[CURL_ERROR_SIZE] = {};
  bool ok = true;
  // Once an option has been refused, `ok` stays false and the remaining ones are skipped; a single
  // test after the last call covers them all.
  auto set = [&](CURLoption option, auto value) { ok = ok && curl_easy_setopt(c, option, value) == CURLE_OK; };
  set(CURLOPT_ERRORBUFFER, error_buffer);
  set(CURLOPT_URL, request.url.c_str());
  set(CURLOPT_HTTPGET, 1L);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_PROTOCOLS_STR, "https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
  set(CURLOPT_FOLLOWLOCATION, 1L);
  set(CURLOPT_MAXREDIRS, kMaxRedirects);
  set(CURLOPT_SSL_VERIFYPEER, request.verify_peer ? 1L : 0L);
  set(CURLOPT_SSL_VERIFYHOST, request.verify_host ? 2L : 0L);
  if (request.settings.ca_file) set(CURLOPT_CAINFO, request.settings.ca_file->c_str());
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.settings.connect_timeout.count()));
  set(CURLOPT_LOW_SPEED_LIMIT, request.settings.low_speed_bytes);
  set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.settings.low_speed_time.count()));
  if (request.read_to_close) set(CURLOPT_IGNORE_CONTENT_LENGTH, 1L);
  // This bounds the whole transfer. Without it only the connect time-out and the low-speed rule
  // limit the request.
  if (request.timeout) set(CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout->count()));
  if (!request.user_agent.empty()) set(CURLOPT_USERAGENT, request.user_agent.c_str());
  if (headers) set(CURLOPT_HTTPHEADER, headers.get());
  set(CURLOPT_HEADERFUNCTION, on_header_line);
  set(CURLOPT_HEADERDATA, &t);
  set(CURLOPT_WRITEFUNCTION, on_body);
  set(CURLOPT_WRITEDATA, &t);
  // Curl leaves the progress callback off by default, so it has to be switched on explicitly for
  // `go_on` to be asked.
  if (request.go_on) {
    set(CURLOPT_XFERINFOFUNCTION, on_progress);
    set(CURLOPT_XFERINFODATA, &t);
    set(CURLOPT_NOPROGRESS, 0L);
  }
  if (!ok) return builder_error("an option was refused");
  if (request.no_proxy) {
    // An empty string switches proxies off, including those named in environment variables.
    // Leaving the option unset would let curl use the environment.
    if (curl_easy_setopt(c, CURLOPT_PROXY, "") != CURLE_OK) return builder_error("proxy refused");
  } else if (request.proxy) {
    if (curl_easy_setopt(c, CURLOPT_PROXY, request.proxy->c_str()) != CURLE_OK) return builder_error("proxy refused");
  }

  const CURLcode code = curl_easy_perform(c);
  // Must come before the look at `code`: curl reports a write error here, although the caller
  // merely declined the body.
  if (t.stopped_at_head) return t.head;
  const std::string detail = error_buffer[0] != '\0' ? std::string(error_buffer) : curl_easy_strerror(code);
  if (code == CURLE_OK) {
    t.deliver_head();  // an answer without a body
    return t.head;
  }
  // This and the next test precede the one for a delivered head, because both can be true after
  // the head was handed over and would then be reported as Body.
  if (t.over_limit) return tl::unexpected(HttpError{HttpError::Kind::TooLarge, request.url, detail});
  if (t.stopped) return tl::unexpected(HttpError{HttpError::Kind::Stopped, request.url, detail});
  // Covers a connection that broke during the body as well as a chunk that `on_chunk` refused.
  if (t.head_delivered) {
    return tl::unexpected(HttpError{HttpError::Kind::Body, request.url, detail});
  }
  if (code == CURLE_TOO_MANY_REDIRECTS) {
    return tl::unexpected(HttpError{HttpError::Kind::Redirect, request.url, detail});
  }
  if (code == CURLE_UNSUPPORTED_PROTOCOL) {
    // The first URL is refused the same way; only a followed Location makes it a redirect failure.
    long redirects = 0;
    curl_easy_getinfo(c, CURLINFO_REDIRECT_COUNT, &redirects);
    char* next = nullptr;
    curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &next);
    if (redirects > 0 || next != nullptr) {
      HttpError error{HttpError::Kind::RedirectNotHttps, request.url, detail};
      if (next != nullptr) {
        // Curl's own account of the target is preferred. The Location header is the fallback and
        // comes from the last answer, since on_header_line keeps only that one's headers.
        error.redirect_url = next;
      } else if (auto location = find_header(t.head.headers, "Location")) {
        error.redirect_url = *location;  // the answer that pointed there
      }
      return tl::unexpected(std::move(error));
    }
  }
  // What remains failed before any body was delivered, for example in name lookup, connecting or
  // the TLS handshake.
  return tl::unexpected(HttpError{HttpError::Kind::Send, request.url, detail});
}

}  // namespace dornak::updater
