// Helpers for the updater's tests: scratch folders, files, and keys and signatures made with
// Debian's minisign, so that the verification is checked against the reference tool's output.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace dornak::updater::testing {

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view bytes);

// Runs `argv` (no shell) and returns its exit status; output goes to the test's output.
int run(const std::vector<std::string>& argv);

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
