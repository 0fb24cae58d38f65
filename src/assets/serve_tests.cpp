// Serving the assets: path resolution, content types and the policy, on a small table of our
// own and on the table embedded from the real front-end build.
#include "assets/serve.h"

#include <brotli/encode.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "config/config.h"

namespace dornak::assets {
namespace {

// Checks path resolution, content types, the policy and decoding, first on a table compressed at
// run time, then on the embedded one. Fixture owns the texts and the brotli streams, while its
// table only views them, so the fixture must outlive each use of the table. The policy tests parse
// the served policy back into sets and compare those, so the order of directives and sources does
// not matter. The embedded test follows the page to its script and recomputes the script's hash
// from the served bytes.
std::vector<std::uint8_t> brotli(std::string_view text) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 64);
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(11, 22, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const uint8_t*>(text.data()), &size, out.data()));
  out.resize(size);
  return out;
}

// A table of a few files, as the packer would make it.
struct Fixture {
  // The table's keys and streams are views into this map. Its nodes never move, so the views hold
  // while the fixture lives, but a copied Fixture would still point into the first one.
  std::map<std::string, std::vector<std::uint8_t>> streams;
  std::map<std::string, std::string> texts;
  Table table;

  Fixture() {
    texts = {{"/index.html", "<!doctype html><p>root</p>"},
             {"/about.html", "<p>about</p>"},
             {"/docs/index.html", "<p>docs</p>"},
             {"/assets/index-Ab-1.js", "console.log(1)"},
             {"/nonce.html",
              "<script nonce=\"__DORNAK_SCRIPT_NONCE__\">1</script><style nonce=\"__DORNAK_STYLE_NONCE__\">"
              "</style><script nonce=\"__DORNAK_SCRIPT_NONCE__\">2</script>"}};
    for (const auto& [key, text] : texts) streams[key] = brotli(text);
    // Runs only after every stream exists. The map iterates in key order, which gives the sorted
    // entries that Table asks for: "/about.html" comes first, "/nonce.html" last.
    for (const auto& [key, stream] : streams) table.entries.push_back(Entry{key, stream, texts[key].size()});
    table.global_hashes = {{CspHash::Kind::Script, "'sha256-global'"}};
    table.html_hashes = {{"/index.html", {{CspHash::Kind::Style, "'sha256-style'"}}}};
  }
};

TEST(Resolve, FallbacksInOrder) {
  Fixture f;
  // "/about/" loses its slash, is no key as "/about" and is found with ".html" added. "/docs" is
  // found only as a folder with an index page. Whatever matches nothing, like "/settings", gets
  // the root page.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"/about", "/about.html"},
      {"/about/", "/about.html"},
      {"/docs", "/docs/index.html"},
      {"/settings", "/index.html"},
      {"/assets/index-Ab-1.js", "/assets/index-Ab-1.js"},
      {"/assets/index-Ab-1.js/", "/assets/index-Ab-1.js"},
      {"/assets/index%2DAb-1.js", "/assets/index-Ab-1.js"},
      {"/assets/index-Ab-1.js//", "/index.html"},  // only one trailing slash comes off
      {"//index.html", "/index.html"},             // only one leading slash: "/index.html" is no key
      {"/%FF", "/index.html"},
  };
  for (const auto& [path, key] : cases) EXPECT_EQ(resolve(f.table, path), key) << path;
}

TEST(ContentType, ByNameThenByContent) {
  // With no bytes to look at, only the name can decide; "/blob" has no extension, so there only
  // the bytes can.
  const std::vector<std::uint8_t> png{0x89, 'P', 'N', 'G'}, none;
  EXPECT_EQ(content_type("/index.html", none), "text/html");
  EXPECT_EQ(content_type("/assets/x.js", none), "text/javascript");
  EXPECT_EQ(content_type("/assets/x.css", none), "text/css");
  EXPECT_EQ(content_type("/assets/x.woff2", none), "font/woff2");
  EXPECT_EQ(content_type("/icon.png", none), "image/png");
  EXPECT_EQ(content_type("/blob", png), "image/png");
  EXPECT_EQ(content_type("/blob", none), "application/octet-stream");
}

// The sets drop order and repeated sources, so a source listed twice goes unnoticed here. If a
// directive name came twice, the later one would replace the earlier.
std::map<std::string, std::set<std::string>> directives_of(std::string_view policy) {
  std::map<std::string, std::set<std::string>> out;
  for (const Directive& d : parse_policy(policy)) out[d.name] = {d.sources.begin(), d.sources.end()};
  return out;
}

TEST(Policy, HtmlGetsHashesAndNoncesOtherAnswersNone) {
  Fixture f;
  // The uneven spaces test the parsing. The policy has no script-src, so one is expected to appear
  // with 'self' and the global hash, while the style hash joins the style-src that is already
  // there.
  auto page = serve(f.table, "/settings", "default-src 'self';  style-src 'self' 'unsafe-inline' ; img-src data:");
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(page->key, "/index.html");
  EXPECT_EQ(page->content_type, "text/html; charset=utf-8");
  ASSERT_TRUE(page->policy);
  EXPECT_EQ(directives_of(*page->policy), (std::map<std::string, std::set<std::string>>{
                                              {"default-src", {"'self'"}},
                                              {"img-src", {"data:"}},
                                              {"script-src", {"'self'", "'sha256-global'"}},
                                              {"style-src", {"'self'", "'unsafe-inline'", "'sha256-style'"}}}));

  // A script is no HTML answer, so it carries no policy even though one is passed in.
  auto script = serve(f.table, "/assets/index-Ab-1.js", "default-src 'self'");
  ASSERT_TRUE(script);
  EXPECT_FALSE(script->policy);
  EXPECT_EQ(std::string(script->body.begin(), script->body.end()), "console.log(1)");

  // Each placeholder gets its own nonce, and the policy lists each.
  auto nonced = serve(f.table, "/nonce.html", "script-src 'self'");
  ASSERT_TRUE(nonced);
  const std::string html(nonced->body.begin(), nonced->body.end());
  EXPECT_EQ(html.find("__DORNAK_"), std::string::npos);
  auto d = directives_of(*nonced->policy);
  // The set would shrink to three if both script placeholders got the same nonce.
  EXPECT_EQ(d["script-src"].size(), 4u);  // 'self', two nonces, the global hash
  // The fixture's style hash belongs to "/index.html" alone, so it must not show up here as a
  // third source.
  EXPECT_EQ(d["style-src"].size(), 2u);   // created: 'self' and one nonce
  for (const auto& source : d["script-src"]) {
    if (source.starts_with("'nonce-")) {
      // Cuts the bare nonce out of the source: seven characters in front, one quote behind.
      // 'nonce-abc' has 11 characters, so substr(7, 3) gives abc.
      EXPECT_NE(html.find("nonce=\"" + source.substr(7, source.size() - 8) + "\""), std::string::npos) << source;
    }
  }
}

TEST(Decode, RefusesABrokenStream) {
  Fixture f;
  Entry broken = f.table.entries.front();
  // The stream itself stays intact; only the declared size is one too large, so decode has to
  // compare the length as well.
  broken.decoded_size += 1;
  EXPECT_FALSE(decode(broken));
  std::vector<std::uint8_t> garbage{1, 2, 3, 4};
  EXPECT_FALSE(decode(Entry{"/x", garbage, 4}));
}

std::string sha256_base64(const std::vector<std::uint8_t>& bytes) {
  gchar* hex = nullptr;
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(checksum, bytes.data(), static_cast<gssize>(bytes.size()));
  guint8 digest[32];
  // Goes in as the buffer's size and comes back as the number of bytes written, 32 for SHA-256.
  // Base64 makes 44 characters of them, padding included, the form a policy hash takes.
  gsize length = sizeof digest;
  g_checksum_get_digest(checksum, digest, &length);
  g_checksum_free(checksum);
  hex = g_base64_encode(digest, length);
  std::string out = hex;
  g_free(hex);
  return out;
}

TEST(Embedded, TheBuiltPageWithItsScriptHash) {
  const Table& table = embedded();
  ASSERT_NE(table.find("/index.html"), nullptr);
  for (const Entry& entry : table.entries) {
    auto bytes = decode(entry);
    ASSERT_TRUE(bytes) << entry.key;
    EXPECT_EQ(bytes->size(), entry.decoded_size) << entry.key;
  }
  auto page = serve(table, "/", config::kContentSecurityPolicy);
  ASSERT_TRUE(page);
  const std::string html(page->body.begin(), page->body.end());
  const auto src = html.find("src=\"/assets/");
  ASSERT_NE(src, std::string::npos) << html;
  // src="  is five characters long, so src + 5 is the path's leading slash, and the key runs up to
  // the closing quote. With src at 100 and that quote at 130, it is the 25 characters from 105.
  const std::string script_key = html.substr(src + 5, html.find('"', src + 5) - src - 5);
  auto script = serve(table, script_key, config::kContentSecurityPolicy);
  ASSERT_TRUE(script);
  EXPECT_EQ(script->key, script_key);
  EXPECT_EQ(script->content_type, "text/javascript");

  auto d = directives_of(*page->policy);
  EXPECT_EQ(d["script-src"], (std::set<std::string>{"'self'", "'sha256-" + sha256_base64(script->body) + "'"}));
  // Compared as a whole set because browsers ignore 'unsafe-inline' once a directive also lists a
  // hash or a nonce.
  EXPECT_EQ(d["style-src"], (std::set<std::string>{"'self'", "'unsafe-inline'"}));
  EXPECT_EQ(d["connect-src"], (std::set<std::string>{"ipc:", "http://ipc.localhost"}));
  EXPECT_EQ(d["img-src"], (std::set<std::string>{"'self'", "blob:", "data:"}));
}

}  // namespace
}  // namespace dornak::assets
