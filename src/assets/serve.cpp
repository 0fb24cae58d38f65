// Path resolution, content types and the policy of HTML answers for the embedded assets.
#include "assets/serve.h"

#include <sys/random.h>

#include <brotli/decode.h>
#include <fmt/format.h>

#include "core/log.h"
#include "core/percent.h"

namespace dornak::assets {

namespace {

// The size is compared first because `substr` would otherwise get a wrapped-around start for a
// text shorter than the suffix.
bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// A decimal number made from 8 random bytes of the operating system.
std::string fresh_nonce() {
  std::uint64_t value = 0;
  auto* bytes = reinterpret_cast<unsigned char*>(&value);
  std::size_t got = 0;
  while (got < sizeof value) {
    // `getrandom` may deliver fewer bytes than asked for, so the next call continues behind those
    // already filled.
    const ssize_t n = getrandom(bytes + got, sizeof value - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  return std::to_string(value);
}

// Replaces each occurrence of `placeholder` by its own nonce; returns the nonces made.
std::vector<std::string> replace_placeholders(std::string& html, std::string_view placeholder) {
  std::vector<std::string> nonces;
  std::size_t at = 0;
  while ((at = html.find(placeholder, at)) != std::string::npos) {
    nonces.push_back(fresh_nonce());
    html.replace(at, placeholder.size(), nonces.back());
    // Continues behind the inserted digits, so the new text is not searched again and the loop
    // moves on through the page.
    at += nonces.back().size();
  }
  return nonces;
}

// Finds the first directive of that name or appends an empty one. The reference points into the
// vector and is valid only until the next directive is added.
Directive& directive(std::vector<Directive>& directives, std::string_view name) {
  for (Directive& d : directives) {
    if (d.name == name) return d;
  }
  directives.push_back(Directive{std::string(name), {}});
  return directives.back();
}

void add_sources(std::vector<Directive>& directives, std::string_view name, const std::vector<std::string>& nonces,
                 const std::vector<std::string_view>& hashes) {
  // With nothing to add, the directive must not be created: a script-src or style-src of its own
  // replaces default-src for that kind of content and would change the policy.
  if (nonces.empty() && hashes.empty()) return;
  Directive& d = directive(directives, name);
  // A directive created here no longer inherits from default-src, so 'self' is added to keep the
  // application's own files loadable. For example, "default-src 'self'" with one script nonce 42
  // becomes "default-src 'self'; script-src 'self' 'nonce-42'".
  bool has_self = false;
  for (const auto& s : d.sources) has_self = has_self || s == "'self'";
  if (!has_self) d.sources.emplace_back("'self'");
  for (const auto& n : nonces) d.sources.push_back(fmt::format("'nonce-{}'", n));
  for (const auto& h : hashes) d.sources.emplace_back(h);
}

}  // namespace

std::string resolve(const Table& table, std::string_view path) {
  // The trailing slash goes before decoding, the leading one after it. "/help/" becomes "/help"
  // and then "help", which tries "/help", "/help.html" and "/help/index.html"; both "" and "/" end
  // as "index.html".
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string decoded = percent_decode(path);
  std::string_view rest = decoded;
  if (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  const std::string name = rest.empty() ? std::string("index.html") : std::string(rest);
  const std::string candidates[] = {"/" + name, "/" + name + ".html", "/" + name + "/index.html"};
  for (std::size_t i = 0; i < std::size(candidates); ++i) {
    if (table.find(candidates[i]) != nullptr) {
      if (i > 0) logging::debug(kLogTarget, "Asset `{}` not found; fallback to {}", name, candidates[i]);
      return candidates[i];
    }
  }
  logging::debug(kLogTarget, "Asset `{}` not found; fallback to index.html", name);
  // Returned without a lookup, so the caller has to check that the table really holds this key.
  return "/index.html";
}

std::string content_type(std::string_view key, std::span<const std::uint8_t> body) {
  struct Known {
    std::string_view suffix;
    std::string_view type;
  };
  static constexpr Known kKnown[] = {
      {".html", "text/html"},        {".js", "text/javascript"}, {".mjs", "text/javascript"}, {".css", "text/css"},
      {".woff2", "font/woff2"},      {".woff", "font/woff"},     {".png", "image/png"},       {".svg", "image/svg+xml"},
      {".json", "application/json"}, {".ico", "image/x-icon"},   {".jpg", "image/jpeg"},      {".txt", "text/plain"},
  };
  // The suffix decides before the bytes do, and the comparison is case-sensitive: "a.PNG" matches
  // no entry and is judged by its first bytes.
  for (const Known& k : kKnown) {
    if (ends_with(key, k.suffix)) return std::string(k.type);
  }
  // The cast matters where `char` is signed: the first byte of the PNG mark, 0x89, would be
  // negative there and never equal the 137 in the body.
  auto starts = [&](std::string_view magic) {
    return body.size() >= magic.size() &&
           std::equal(magic.begin(), magic.end(), body.begin(),
                      [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
  };
  if (starts("\x89PNG")) return "image/png";
  if (starts("wOF2")) return "font/woff2";
  if (starts("<!doctype") || starts("<!DOCTYPE") || starts("<html")) return "text/html";
  return "application/octet-stream";
}

std::vector<Directive> parse_policy(std::string_view text) {
  std::vector<Directive> out;
  while (!text.empty()) {
    const auto semi = text.find(';');
    std::string_view part = trim(text.substr(0, semi));
    // `text` is shortened before an empty part is skipped, so ";;" or a final ";" cannot keep the
    // loop running.
    text = semi == std::string_view::npos ? std::string_view{} : text.substr(semi + 1);
    if (part.empty()) continue;
    Directive d;
    std::size_t i = 0;
    while (i < part.size()) {
      const auto end = part.find_first_of(" \t", i);
      std::string_view word = part.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
      // Two separators in a row give an empty word, which is dropped; the first real word is the
      // name and the rest are sources. "img-src  'self' data:" gives the name img-src with two
      // sources.
      if (!word.empty()) {
        if (d.name.empty()) {
          d.name = std::string(word);
        } else {
          d.sources.emplace_back(word);
        }
      }
      if (end == std::string_view::npos) break;
      i = end + 1;
    }
    out.push_back(std::move(d));
  }
  return out;
}

std::string write_policy(const std::vector<Directive>& directives) {
  std::string out;
  for (const Directive& d : directives) {
    if (!out.empty()) out += "; ";
    out += d.name;
    for (const auto& s : d.sources) {
      out += ' ';
      out += s;
    }
  }
  return out;
}

// Combines the hashes that hold for every page with those recorded for `key`, then adds them and
// the nonces to the configured policy. Since `html` changes here, the caller has to send the
// rewritten text along with the returned policy; otherwise the nonces in the two would not match.
std::string html_policy(std::string_view configured, const Table& table, std::string_view key, std::string& html) {
  std::vector<Directive> directives = parse_policy(configured);
  std::vector<std::string_view> script_hashes, style_hashes;
  auto collect = [&](const std::vector<CspHash>& hashes) {
    for (const CspHash& h : hashes)
      (h.kind == CspHash::Kind::Script ? script_hashes : style_hashes).push_back(h.source);
  };
  collect(table.global_hashes);
  for (const HtmlHashes& file : table.html_hashes) {
    if (file.key == key) collect(file.hashes);
  }
  add_sources(directives, "script-src", replace_placeholders(html, kScriptNoncePlaceholder), script_hashes);
  add_sources(directives, "style-src", replace_placeholders(html, kStyleNoncePlaceholder), style_hashes);
  return write_policy(directives);
}

Result<std::vector<std::uint8_t>> decode(const Entry& entry) {
  std::vector<std::uint8_t> out(entry.decoded_size);
  // `size` works in both directions: it goes in as the room in the buffer and comes back as the
  // number of bytes written. With a recorded size of 100 the buffer has 101 bytes; a stream of 101
  // fits but fails the comparison, a longer one fails in the decoder, and a shorter one leaves
  // `size` below 100.
  std::size_t size = out.size();
  // One byte of room beyond the recorded size tells a longer stream from an exact one.
  out.resize(size + 1);
  size = out.size();
  if (BrotliDecoderDecompress(entry.stored.size(), entry.stored.data(), &size, out.data()) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      size != entry.decoded_size) {
    return fail(fmt::format("Eingebettete Datei {} ist beschädigt", entry.key));
  }
  // Drops the spare byte, so the body has exactly the recorded size.
  out.resize(size);
  return out;
}

Result<Asset> serve(const Table& table, std::string_view path, std::string_view configured_policy) {
  Asset asset;
  asset.key = resolve(table, path);
  // Needed although `resolve` has searched the table, since its last fallback is returned
  // unchecked.
  const Entry* entry = table.find(asset.key);
  if (entry == nullptr) return fail(fmt::format("Eingebettete Datei {} fehlt", asset.key));
  auto body = decode(*entry);
  if (!body) return tl::unexpected(body.error());
  asset.body = std::move(*body);
  asset.content_type = content_type(asset.key, asset.body);
  if (ends_with(asset.key, ".html")) {
    // The page is copied into a string for the placeholders and written back afterwards, because
    // nonces can change its length. The type was determined before, from the unchanged body.
    std::string html(asset.body.begin(), asset.body.end());
    asset.policy = html_policy(configured_policy, table, asset.key, html);
    asset.body.assign(html.begin(), html.end());
    asset.content_type += "; charset=utf-8";
  }
  return asset;
}

}  // namespace dornak::assets
