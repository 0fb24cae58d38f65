// Serving the embedded assets: a request path to a file, its content type, and the content
// security policy that HTML answers carry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assets/table.h"
#include "core/log.h"
#include "core/result.h"

namespace dornak::assets {

inline constexpr std::string_view kLogTarget = logging::target<"assets">;
// Tokens in an HTML file that each answer replaces by a fresh nonce. Dornak's page has none.
inline constexpr std::string_view kScriptNoncePlaceholder = "__DORNAK_SCRIPT_NONCE__";
inline constexpr std::string_view kStyleNoncePlaceholder = "__DORNAK_STYLE_NONCE__";

struct Asset {
  std::string key;  // the table key that was served
  std::vector<std::uint8_t> body;
  std::string content_type;
  std::optional<std::string> policy;  // HTML answers only
};

// The key a request path resolves to: one trailing "/" off, percent-decoded, one leading "/"
// off ("" is "index.html"), then the path, path + ".html", path + "/index.html", "/index.html".
std::string resolve(const Table& table, std::string_view path);

// The content type from the file's name (and, for unknown names, its first bytes).
std::string content_type(std::string_view key, std::span<const std::uint8_t> body);

// A directive-by-directive policy, in the order the text gave them.
struct Directive {
  std::string name;
  std::vector<std::string> sources;
};
std::vector<Directive> parse_policy(std::string_view text);
std::string write_policy(const std::vector<Directive>& directives);

// The policy of the HTML file `key`: `configured` with the table's hashes and a nonce for each
// placeholder in `html`, which is rewritten in place.
std::string html_policy(std::string_view configured, const Table& table, std::string_view key, std::string& html);

// Decompresses one entry; fails when the stream is broken or not of the recorded size.
Result<std::vector<std::uint8_t>> decode(const Entry& entry);

// Everything the asset scheme answers for `path`.
Result<Asset> serve(const Table& table, std::string_view path, std::string_view configured_policy);

}  // namespace dornak::assets
