// The embedded asset table: the front end's build output, one brotli stream per file, and the
// policy hashes that the build computed for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace dornak::assets {

struct Entry {
  std::string_view key;                  // the file's path in the build output with a leading "/"
  std::span<const std::uint8_t> stored;  // one complete brotli stream (22-bit window)
  std::size_t decoded_size;
};

// A complete source expression of a content security policy, e.g. 'sha256-…'.
struct CspHash {
  enum class Kind { Script, Style };
  Kind kind;
  std::string_view source;
};

// The hashes of one HTML file's inline scripts and styles.
struct HtmlHashes {
  std::string_view key;
  std::vector<CspHash> hashes;
};

struct Table {
  std::vector<Entry> entries;          // sorted by key
  std::vector<CspHash> global_hashes;  // apply to every HTML answer
  std::vector<HtmlHashes> html_hashes;

  const Entry* find(std::string_view key) const {
    for (const Entry& e : entries) {
      if (e.key == key) return &e;
    }
    return nullptr;
  }
};

// The table generated from frontend/dist when the program is built.
const Table& embedded();

}  // namespace dornak::assets
