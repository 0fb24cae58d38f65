// Helpers for the updater's tests: keys and signatures made with
// Debian's minisign, so that the verification is checked against the reference tool's output.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/process.h"
#include "support/scratch.h"

namespace dornak::updater::testing {

using dornak::testing::read_file;
using dornak::testing::run;
using dornak::testing::ScratchDir;
using dornak::testing::write_file;

// A minisign key pair without a password in `dir`, named `name`.pub and `name`.key.
struct KeyPair {
  std::filesystem::path public_file;
  std::filesystem::path secret_file;
  // Base64 of the public-key file, as the program carries its key.
  std::string pubkey_base64() const;
};
KeyPair make_key(const std::filesystem::path& dir, std::string_view name);

// Signs `file` with `key` and returns the Base64 of the signature file, as a manifest carries it.
std::string sign(const KeyPair& key, const std::filesystem::path& file, std::string_view trusted_comment,
                 bool legacy = false);

// One entry of a test archive: a file (with `content`), a folder (path ending in "/"), a
// symbolic link (`link` set) or a hard link (`hardlink` set).
struct TarEntry {
  std::string path;
  std::string content;
  unsigned mode = 0644;
  std::string link;
  std::string hardlink;
};
// A gzip-compressed tar archive of `entries`, written as given (no path checks).
std::string make_tar_gz(const std::vector<TarEntry>& entries);

}  // namespace dornak::updater::testing
