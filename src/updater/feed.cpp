// Building the updater, reading release manifests and asking the release endpoints.
#include "updater/feed.h"

#include <algorithm>

#include "core/log.h"

namespace dornak::updater {

namespace {

// The last member under `key`: a key repeated in the text counts once, with its last value.
const json::Node* last_member(const json::Node& object, std::string_view key) {
  // Scans the whole list without stopping, so the last match wins: with version 0.1.0 followed by
  // version 0.6.0 the result is 0.6.0. Null means the key is absent; a key whose value is JSON
  // null still yields a node. The pointer refers into `object`, which must outlive it.
  const json::Node* found = nullptr;
  for (const auto& [k, v] : object.members) {
    if (k == key) found = &v;
  }
  return found;
}

// The reader's message alone: the manifest is read from a parsed value, not from its text.
tl::unexpected<std::string> type_error(const json::Node& node, std::string_view expected) {
  return fail(json::invalid_type(node, expected).value().message);
}

// An absent member and an explicit JSON null both give an empty optional, while an empty string
// counts as present. Anything else that is not a string is an error.
Result<std::optional<std::string>> optional_string(const json::Node* node) {
  if (node == nullptr || node->is_null()) return std::optional<std::string>{};
  if (!node->is_string()) return type_error(*node, "a string");
  return std::optional<std::string>(node->text);
}

Result<Version> release_version(const json::Node& node) {
  if (!node.is_string()) return type_error(node, "a string");
  // Every leading lower-case v is dropped, not just one, so "vv0.5.0" reaches parse_version as
  // "0.5.0".
  std::string_view text = node.text;
  while (text.starts_with('v')) text.remove_prefix(1);
  return parse_version(text);
}

// The result is the URL as libcurl writes it back after parsing, which need not be the manifest's
// text byte for byte.
Result<std::string> absolute_url(const json::Node& node) {
  if (!node.is_string()) return type_error(node, "a string representing an URL");
  return parse_absolute_url(node.text);
}

Result<Download> read_download(const json::Node& node) {
  if (!node.is_object()) return type_error(node, "struct ReleaseManifestPlatform");
  // Members other than these two are ignored. The order of the checks below decides which error is
  // reported: an entry lacking both members is refused for its `url`.
  const json::Node* url = last_member(node, "url");
  const json::Node* signature = last_member(node, "signature");
  if (url == nullptr) return fail("missing field `url`");
  auto parsed = absolute_url(*url);
  if (!parsed) return fail(parsed.error());
  if (signature == nullptr) return fail("missing field `signature`");
  if (!signature->is_string()) return type_error(*signature, "a string");
  return Download{std::move(*parsed), signature->text};
}

// RFC 3339 date-time with offset: YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM).
Result<void> check_rfc3339(std::string_view s) {
  // Cursor shared by the two lambdas below. Each moves it past what it accepted, so the calls must
  // follow the order of the components in the text.
  std::size_t pos = 0;
  // Reads exactly `n` ASCII digits and checks the range afterwards. The length test comes first so
  // that the loop cannot index past the end of the text.
  auto digits = [&](std::size_t n, int min, int max, std::string_view component) -> Result<int> {
    if (pos + n > s.size()) return fail("premature end of input");
    int value = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const char c = s[pos + i];
      if (c < '0' || c > '9') return fail(fmt::format("the '{}' component could not be parsed", component));
      value = value * 10 + (c - '0');
    }
    pos += n;
    if (value < min || value > max) return fail(fmt::format("the '{}' component is out of range", component));
    return value;
  };
  auto literal = [&](std::string_view allowed, std::string_view what) -> Result<void> {
    // A text that stops early is reported as such and not as a wrong character: "2026-03-01" ends
    // where the T is expected and gives "premature end of input".
    if (pos >= s.size()) return fail("premature end of input");
    if (allowed.find(s[pos]) == std::string_view::npos)
      return fail(fmt::format("a character literal was not valid ({})", what));
    ++pos;
    return {};
  };
  auto year = digits(4, 0, 9999, "year");
  if (!year) return fail(year.error());
  if (auto r = literal("-", "after year"); !r) return r;
  auto month = digits(2, 1, 12, "month");
  if (!month) return fail(month.error());
  if (auto r = literal("-", "after month"); !r) return r;
  // February is entered with 29 days because this lookup ignores the year; the leap test below
  // narrows it. The month has already been checked as 1 to 12, so the index stays within 0 to 11.
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  auto day = digits(2, 1, kDays[*month - 1], "day");
  if (!day) return fail(day.error());
  // 2000 is a leap year through the 400 rule, 1900 is not. Hence 2026-02-30 already fails in the
  // table lookup, while 2026-02-29 passes it and is refused here with the same message.
  const bool leap = (*year % 4 == 0 && *year % 100 != 0) || *year % 400 == 0;
  if (*month == 2 && *day == 29 && !leap) return fail("the 'day' component is out of range");
  if (auto r = literal("Tt", "date and time separator"); !r) return r;
  // Seconds run to 60 to admit a leap second. The hour has no colon before it, since the date and
  // time separator was consumed just above.
  for (auto [max, name] : {std::pair{23, "hour"}, std::pair{59, "minute"}, std::pair{60, "second"}}) {
    if (std::string_view(name) != "hour") {
      if (auto r = literal(":", "time separator"); !r) return r;
    }
    if (auto v = digits(2, 0, max, name); !v) return fail(v.error());
  }
  // The fraction may be left out, but a dot needs at least one digit after it. Its length is not
  // limited and its value is not kept.
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    const std::size_t start = pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
    if (pos == start) return fail("the 'subsecond' component could not be parsed");
  }
  // The offset is mandatory: "2026-03-01T12:30:00" stops here, since a time without an offset
  // names no definite instant.
  if (pos >= s.size()) return fail("premature end of input");
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
  } else {
    if (auto r = literal("+-", "offset sign"); !r) return r;
    if (auto v = digits(2, 0, 23, "offset hour"); !v) return fail(v.error());
    if (auto r = literal(":", "offset separator"); !r) return r;
    if (auto v = digits(2, 0, 59, "offset minute"); !v) return fail(v.error());
  }
  if (pos != s.size()) return fail("unexpected trailing characters; the end of input was expected");
  return {};
}

// The six values of a manifest, by name or by position.
struct Members {
  // These pointers refer into the parsed manifest, which must outlive them. Null means the member
  // is absent. Once members_of has succeeded, `version` is never null, and read_manifest
  // dereferences it without asking.
  const json::Node* version = nullptr;
  const json::Node* notes = nullptr;
  const json::Node* pub_date = nullptr;
  const json::Node* platforms = nullptr;
  const json::Node* url = nullptr;
  const json::Node* signature = nullptr;
};

Result<Members> members_of(const json::Node& value) {
  Members m;
  if (value.is_array()) {
    // The array form has no optional tail: a value that is not given must be written as null, and
    // three elements are refused with "invalid length 3".
    if (value.items.size() != 6) {
      return fail(fmt::format("invalid length {}, expected struct Release with 6 elements", value.items.size()));
    }
    const auto& v = value.items;
    // The positions follow the declaration order of Members, so reordering those fields would
    // silently change the meaning of array manifests.
    return Members{&v[0], &v[1], &v[2], &v[3], &v[4], &v[5]};
  }
  if (!value.is_object()) return type_error(value, "struct Release");
  const json::Node* version = last_member(value, "version");
  const json::Node* name = last_member(value, "name");
  // `name` is accepted as another spelling of `version`, but not beside it. Writing `version`
  // twice is no error, because last_member has already reduced the pair to its last value.
  if (version != nullptr && name != nullptr) return fail("duplicate field `version`");
  m.version = version != nullptr ? version : name;
  if (m.version == nullptr) return fail("missing field `version`");
  m.notes = last_member(value, "notes");
  m.pub_date = last_member(value, "pub_date");
  m.platforms = last_member(value, "platforms");
  m.url = last_member(value, "url");
  m.signature = last_member(value, "signature");
  return m;
}

// Text for the debug log only. It shows the URLs but leaves the signatures out, and it is not
// meant to be read back.
std::string describe_release(const Release& r) {
  std::string out = fmt::format("Release {{ version: {}, notes: {}, pub_date: {}", r.version.to_string(),
                                r.notes ? "\"" + *r.notes + "\"" : "None", r.pub_date ? *r.pub_date : "None");
  if (r.platforms) {
    out += ", platforms: {";
    for (std::size_t i = 0; i < r.platforms->size(); ++i) {
      const auto& [key, d] = (*r.platforms)[i];
      out += fmt::format("{}\"{}\": {}", i ? ", " : " ", key, d.url);
    }
    out += " }";
  } else if (r.flat) {
    out += fmt::format(", url: {}", r.flat->url);
  }
  return out + " }";
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // The search resumes behind the inserted text, so a value that itself contains `from` is not
  // expanded again and the loop ends. `from` must not be empty, since an empty pattern is found at
  // every position.
  for (std::size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
  return text;
}

std::string encode_version(std::string_view version) {
  std::string out;
  for (const char ch : version) {
    // The cast matters where char is signed: bytes from 0x80 up would otherwise be negative and
    // count as control characters or miss the last test.
    const auto byte = static_cast<unsigned char>(ch);
    // The plus sign of build metadata is encoded because many servers read a bare one in a query
    // as a space: "1.0.0+5" becomes "1.0.0%2B5".
    if (byte <= 0x1F || byte == 0x7F || byte == '+' || byte >= 0x80) {
      out += fmt::format("%{:02X}", byte);
    } else {
      out += ch;
    }
  }
  return out;
}

}  // namespace

// The qualified name is needed: inside the member function a plain `platform_keys` would find the
// member itself and not the free function.
std::vector<std::string> Updater::platform_keys() const { return updater::platform_keys(target, arch, bundle_type); }

Result<Updater, UpdaterError> build_updater(const Host& host) {
  // This check upholds the rule that an Updater has at least one endpoint. It runs first, so a
  // missing endpoint is reported before any trouble with the program's path or version.
  if (host.config.endpoints.empty()) return tl::unexpected(UpdaterError::no_endpoint());
  auto program = host.program_path();
  if (!program) return tl::unexpected(UpdaterError::system(program.error()));
  auto install_path = install_path_for(*program);
  if (!install_path) return tl::unexpected(install_path.error());
  auto current = parse_version(host.version);
  if (!current) return tl::unexpected(UpdaterError::system_message(current.error()));

  // Headers, proxy, `no_proxy` and time-out keep their defaults here. Unless the caller sets them
  // before check_release, the manifest time-out of the HTTP settings applies.
  Updater u;
  u.endpoints = host.config.endpoints;
  u.current_version = std::move(*current);
  u.target = std::string(kTarget);
  u.arch = std::string(architecture());
  u.bundle_type = std::string(bundle_type());
  // With downgrades allowed, any differing version counts as an update: a running 0.6.0 would be
  // offered 0.5.0, which the Newer rule turns down.
  u.rule = host.config.allow_downgrades ? VersionRule::Different : VersionRule::Newer;
  u.install_path = std::move(*install_path);
  u.context = UpdaterContext{host.config, host.main_thread};
  u.http = host.http;
  return u;
}

Result<Release> read_manifest(const json::Node& value) {
  // Works in two passes: first the types of all members, then the date's syntax and the
  // completeness of the form. A manifest with both a malformed date and a numeric `signature` is
  // therefore refused for the signature.
  auto m = members_of(value);
  if (!m) return fail(m.error());
  Release r;
  // The members and their types first, in declaration order.
  auto version = release_version(*m->version);
  if (!version) return fail(version.error());
  r.version = std::move(*version);
  auto notes = optional_string(m->notes);
  if (!notes) return fail(notes.error());
  r.notes = std::move(*notes);
  auto pub_date = optional_string(m->pub_date);
  if (!pub_date) return fail(pub_date.error());
  // This alone selects the form. An absent or null `platforms` means the flat form; an empty
  // object is still the map form and later yields no download for any key.
  const bool map_form = m->platforms != nullptr && !m->platforms->is_null();
  if (map_form) {
    if (!m->platforms->is_object()) return type_error(*m->platforms, "a map");
    std::vector<std::pair<std::string, Download>> platforms;
    const auto& members = m->platforms->members;
    for (std::size_t i = 0; i < members.size(); ++i) {
      const auto& [key, entry] = members[i];
      // A repeated key counts once, with its last value: an earlier one is not even read.
      const bool repeated_later = std::any_of(members.begin() + static_cast<std::ptrdiff_t>(i) + 1, members.end(),
                                              [&](const auto& later) { return later.first == key; });
      if (repeated_later) continue;
      // One unreadable entry refuses the whole manifest, even when it belongs to a platform other
      // than the running one.
      auto download = read_download(entry);
      if (!download) return fail(download.error());
      platforms.emplace_back(key, std::move(*download));
    }
    r.platforms = std::move(platforms);
  }
  std::optional<std::string> url;
  // The top-level URL is parsed in the map form too, although its value is then dropped: a
  // relative `url` refuses the manifest even beside complete platforms.
  if (m->url != nullptr && !m->url->is_null()) {
    auto parsed = absolute_url(*m->url);
    if (!parsed) return fail(parsed.error());
    url = std::move(*parsed);
  }
  auto signature = optional_string(m->signature);
  if (!signature) return fail(signature.error());

  // Then the publication date, then the form.
  if (pub_date->has_value()) {
    // The first dereference opens the Result, the second the optional. Only the syntax is checked;
    // the text itself is kept as it was written.
    if (auto valid = check_rfc3339(**pub_date); !valid) {
      return fail(fmt::format("invalid value for `pub_date`: {}", valid.error()));
    }
    r.pub_date = std::move(*pub_date);
  }
  // On success exactly one of `platforms` and `flat` is set. pick_download relies on this when it
  // dereferences `platforms` after finding no flat download.
  if (!map_form) {
    if (!url) return fail("the `url` field was not set on the updater response");
    if (!signature->has_value()) return fail("the `signature` field was not set on the updater response");
    r.flat = Download{std::move(*url), std::move(**signature)};
  }
  return r;
}

std::string request_url(std::string_view endpoint, const Updater& updater) {
  // Only the version is encoded; target, architecture and bundle type are inserted as they stand.
  const std::string version = encode_version(updater.current_version.to_string());
  std::string url(endpoint);
  const std::pair<std::string_view, std::string_view> placeholders[] = {
      {"current_version", version},
      {"target", updater.target},
      {"arch", updater.arch},
      {"bundle_type", updater.bundle_type},
  };
  // Handles endpoints whose braces were percent-encoded, as in "%7B%7Btarget%7D%7D". The match is
  // exact, so the hex digits must be upper case.
  for (const auto& [name, value] : placeholders) url = replace_all(url, fmt::format("%7B%7B{}%7D%7D", name), value);
  // In a format string a doubled brace stands for one literal brace, so this pattern produces
  // "{{target}}" for the name "target".
  for (const auto& [name, value] : placeholders) url = replace_all(url, fmt::format("{{{{{}}}}}", name), value);
  return url;
}

namespace {

// The manifest request to one endpoint's URL.
HttpRequest manifest_request(const Updater& updater, const std::string& url, const Headers& headers) {
  HttpRequest request;
  request.url = url;
  request.headers = headers;
  request.user_agent = updater_user_agent();
  request.settings = updater.http;
  // The configuration says what to accept, the request says what to verify, hence the negations.
  // The two switches are independent: the certificate chain can be checked while the host name is
  // not, and the reverse.
  request.verify_peer = !updater.context.config.dangerous_accept_invalid_certs;
  request.verify_host = !updater.context.config.dangerous_accept_invalid_hostnames;
  // The updater itself sets no time-out; the manifest request gets one so that a server
  // that trickles cannot hold a check for ever.
  request.timeout = updater.timeout ? *updater.timeout : updater.http.manifest_timeout;
  // Reaching beyond this limit makes http_get fail with TooLarge, which ask_endpoint reports with
  // a message of its own.
  request.max_body = updater.http.max_manifest_bytes;
  // `no_proxy` takes precedence: a proxy address set beside it is ignored.
  if (updater.no_proxy) {
    logging::debug(kFeedLogTarget, "disabling proxy");
    request.no_proxy = true;
  } else if (updater.proxy) {
    logging::debug(kFeedLogTarget, "using proxy {}", *updater.proxy);
    request.proxy = updater.proxy;
  }
  return request;
}

// What one endpoint answered, when it does not end the check with an error.
struct EndpointAnswer {
  enum class Kind { Release, NoContent, TryNext };
  // TryNext is the default, so an early return in ask_endpoint that sets nothing sends the check
  // on to the next endpoint.
  Kind kind = Kind::TryNext;
  Release release;                       // Release
  json::Json manifest;                   // Release: the manifest as the endpoint sent it
  std::optional<UpdaterError> why_next;  // TryNext: the error that stands unless a later one answers
};

// Failures take two ways out. An unexpected result ends the whole check: an endpoint that is no
// URL, an oversized or broken body, or text that is not JSON. A TryNext answer lets the next
// endpoint have its turn: a failed connection or redirect, a status outside 2xx, or a manifest
// that cannot be read.
Result<EndpointAnswer, UpdaterError> ask_endpoint(const Updater& updater, const std::string& endpoint,
                                                  const Headers& headers) {
  // The placeholders are filled in before parsing, so the URL is judged in the form in which it is
  // requested.
  auto url = parse_absolute_url(request_url(endpoint, updater));
  if (!url) return tl::unexpected(UpdaterError::bad_endpoint(url.error()));
  logging::debug(kFeedLogTarget, "checking for updates {}", *url);

  std::string body;
  bool want_body = false;
  auto head = http_get(
      manifest_request(updater, *url, headers),
      [&](const HttpHead& h) {
        // Returning false for a 404 or a 204 ends the transfer before its body is stored. http_get
        // still reports success then, and the status is judged further down.
        want_body = h.status >= 200 && h.status <= 299 && h.status != 204;
        return want_body;
      },
      [&](std::string_view chunk) {
        body.append(chunk);
        return true;
      });
  EndpointAnswer answer;
  if (!head) {
    const HttpError& e = head.error();
    if (e.kind == HttpError::Kind::TooLarge) {
      // Not an unreachable server: one that answers with more than any manifest holds.
      logging::debug(kFeedLogTarget, "update response too large: {}", e.detail);
      return tl::unexpected(UpdaterError::system_message(
          fmt::format("Die Antwort des Update-Servers ist größer als {} KiB und keine Versionsinformation",
                      updater.http.max_manifest_bytes / 1024)));
    }
    // A Body error means the server had begun to answer. It ends the check here, unlike a Send
    // error, which moves on to the next endpoint.
    if (e.kind == HttpError::Kind::Builder || e.kind == HttpError::Kind::Body) {
      logging::debug(kFeedLogTarget, "update response unreadable: {} ({})", e.text(), e.detail);
      return tl::unexpected(UpdaterError::transport(e.text()));
    }
    logging::error(kFeedLogTarget, "failed to check for updates: {}", e.text());
    logging::debug(kFeedLogTarget, "the client's reason: {}", e.detail);
    // A server that answered with redirects was reached: what it did is said, not that it was not.
    if (auto redirected = redirect_failure(e)) {
      answer.why_next = UpdaterError::system_message(std::move(*redirected));
    } else {
      answer.why_next = UpdaterError::transport(e.text());
    }
    return answer;
  }
  // No reason is recorded for such a status, so an error left by an earlier endpoint stays the one
  // reported; without one the check ends as NoRelease.
  if (head->status < 200 || head->status > 299) {
    logging::error(kFeedLogTarget, "update endpoint did not respond with a successful status code");
    return answer;
  }
  if (head->status == 204) {
    logging::debug(kFeedLogTarget, "update endpoint returned 204 No Content");
    answer.kind = EndpointAnswer::Kind::NoContent;
    return answer;
  }
  auto parsed = json::parse(body);
  if (!parsed) {
    // The HttpError is built only for its wording, so that invalid JSON reads the same as a body
    // that broke off in transfer.
    return tl::unexpected(UpdaterError::transport(HttpError{HttpError::Kind::Body, *url, {}}.text()));
  }
  // Taken from the parsed value and not from the Release, which has no place for unknown members.
  answer.manifest = json::to_json(*parsed);
  logging::debug(kFeedLogTarget, "update response: {}", json::write_compact(answer.manifest));
  auto read = read_manifest(*parsed);
  if (!read) {
    logging::error(kFeedLogTarget, "failed to deserialize update response: {}", read.error());
    answer.why_next = UpdaterError::bad_manifest(read.error());
    return answer;
  }
  logging::debug(kFeedLogTarget, "parsed release response {}", describe_release(*read));
  answer.kind = EndpointAnswer::Kind::Release;
  answer.release = std::move(*read);
  return answer;
}

// Keeps the release together with the JSON it was read from, since the resulting AvailableUpdate
// carries both.
struct Fetched {
  Release release;
  json::Json manifest;
};

// Asks the endpoints in order until one gives a release; none when one answered 204. An endpoint
// that fails leaves its error standing until a later one answers.
Result<std::optional<Fetched>, UpdaterError> fetch_release(const Updater& updater) {
  Headers headers = updater.headers;
  // Works on a copy, as the updater is const. The default is added only when the caller chose no
  // Accept header in any letter case.
  if (!find_header(headers, "Accept")) headers.emplace_back("Accept", "application/json");

  std::optional<UpdaterError> last_error;
  for (const std::string& endpoint : updater.endpoints) {
    auto answer = ask_endpoint(updater, endpoint, headers);
    if (!answer) return tl::unexpected(std::move(answer.error()));
    switch (answer->kind) {
      // A 204 settles the check: later endpoints are not asked, and an error left by an earlier
      // one is dropped.
      case EndpointAnswer::Kind::NoContent: return std::optional<Fetched>{};
      case EndpointAnswer::Kind::Release:
        return std::optional<Fetched>(Fetched{std::move(answer->release), std::move(answer->manifest)});
      case EndpointAnswer::Kind::TryNext:
        // Overwritten only when there is a new reason. If the first endpoint is unreachable and
        // the second answers 500, the transport error of the first is what the caller sees.
        if (answer->why_next) last_error = std::move(answer->why_next);
        break;
    }
  }
  if (last_error) return tl::unexpected(std::move(*last_error));
  return tl::unexpected(UpdaterError::no_release());
}

// The release's download for the first platform key it has one for; the flat form serves every key.
const Download* pick_download(const Release& release, const std::vector<std::string>& keys) {
  // The order of the keys is the order of preference: a download for the bundle type is taken
  // before one for target and architecture alone. The returned pointer refers into `release`.
  for (const std::string& key : keys) {
    logging::debug(kFeedLogTarget, "Searching for updater target '{}' in release data", key);
    // The flat download is returned from inside the loop, so it too needs a non-empty key list.
    if (release.flat) return &*release.flat;
    const Download* download = nullptr;
    for (const auto& [k, d] : *release.platforms) {
      if (k == key) download = &d;
    }
    if (download != nullptr) return download;
  }
  return nullptr;
}

// The update found: the release and its download, with what the installation needs of the updater.
AvailableUpdate available_update(const Updater& updater, const Release& release, const Download& download,
                                 json::Json manifest) {
  // Nearly everything is copied, because the update must remain usable after the Updater is gone.
  AvailableUpdate u;
  u.notes = release.notes;
  u.current_version = updater.current_version.to_string();
  u.version = release.version.to_string();
  u.pub_date = release.pub_date;
  u.target = updater.target;
  u.download_url = download.url;
  u.signature = download.signature;
  u.manifest = std::move(manifest);
  u.timeout = updater.timeout;
  u.proxy = updater.proxy;
  u.no_proxy = updater.no_proxy;
  // These are the caller's headers; the Accept default that fetch_release adds to its own copy is
  // not among them.
  u.headers = updater.headers;
  u.http = updater.http;
  u.install_path = updater.install_path;
  u.context = updater.context;
  return u;
}

}  // namespace

Result<std::optional<AvailableUpdate>, UpdaterError> check_release(const Updater& updater) {
  auto fetched = fetch_release(updater);
  if (!fetched) return tl::unexpected(std::move(fetched.error()));
  if (!*fetched) return std::optional<AvailableUpdate>{};  // an endpoint had nothing to say
  // Refers into `fetched`, as does the download pointer below, so `fetched` must stay in place
  // until the update is built.
  const Release& release = (*fetched)->release;

  const bool update = updater.rule == VersionRule::Newer ? is_newer(release.version, updater.current_version)
                                                         : differs(release.version, updater.current_version);
  // The version is decided before the platform: a release that is not wanted gives no update, even
  // when it has no download for this platform and would otherwise be an error.
  if (!update) return std::optional<AvailableUpdate>{};

  const std::vector<std::string> keys = updater.platform_keys();
  const Download* download = pick_download(release, keys);
  if (download == nullptr) return tl::unexpected(UpdaterError::no_platform(keys));
  // Only the manifest is moved out; `release` and `download` still refer to the untouched release
  // beside it.
  return std::optional<AvailableUpdate>(available_update(updater, release, *download, std::move((*fetched)->manifest)));
}

}  // namespace dornak::updater
