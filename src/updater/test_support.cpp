// Minisign calls and test archives for the updater's tests.
#include "updater/test_support.h"

#include <archive.h>
#include <archive_entry.h>
#include <stdexcept>
#include <vector>

#include "updater/base64.h"

namespace dornak::updater::testing {

namespace fs = std::filesystem;

// Encodes the key file's full contents, comment line included, rather than only the key inside it.
std::string KeyPair::pubkey_base64() const { return base64_encode(read_file(public_file)); }

KeyPair make_key(const fs::path& dir, std::string_view name) {
  KeyPair key{dir / (std::string(name) + ".pub"), dir / (std::string(name) + ".key")};
  // `-W` creates the secret key without a password, so minisign has nothing to prompt for, and
  // `-f` lets it overwrite a pair of the same name already in `dir`.
  if (run({"minisign", "-G", "-W", "-f", "-p", key.public_file.string(), "-s", key.secret_file.string()}) != 0) {
    throw std::runtime_error("minisign -G failed");
  }
  return key;
}

std::string sign(const KeyPair& key, const fs::path& file, std::string_view trusted_comment, bool legacy) {
  const fs::path sig = file.string() + ".minisig";
  std::vector<std::string> argv = {
      "minisign",   "-S", "-s",         key.secret_file.string(), "-t", std::string(trusted_comment), "-x",
      sig.string(), "-m", file.string()};
  // Index 2 is the place right after `-S`, so the command begins `minisign -S -l -s`. With `-l`
  // minisign signs the file's bytes themselves instead of their hash.
  if (legacy) argv.insert(argv.begin() + 2, "-l");
  if (run(argv) != 0) throw std::runtime_error("minisign -S failed");
  return base64_encode(read_file(sig));
}

std::string make_tar_gz(const std::vector<TarEntry>& entries) {
  struct archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  // The buffer has a fixed size of 4 MiB (1 << 22 bytes) and does not grow, so the compressed
  // archive has to fit in it.
  std::vector<char> buffer(1 << 22);
  std::size_t used = 0;
  archive_write_open_memory(a, buffer.data(), buffer.size(), &used);
  for (const auto& e : entries) {
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_mtime(entry, 1700000000, 0);
    // The order of these tests decides the type: a hard link wins over a symbolic link, and the
    // trailing slash counts only when neither is set.
    if (!e.hardlink.empty()) {
      archive_entry_set_filetype(entry, AE_IFREG);
      archive_entry_set_hardlink(entry, e.hardlink.c_str());
      archive_entry_set_perm(entry, e.mode);
    } else if (!e.link.empty()) {
      archive_entry_set_filetype(entry, AE_IFLNK);
      archive_entry_set_symlink(entry, e.link.c_str());
      archive_entry_set_perm(entry, 0777);
    } else if (e.path.ends_with('/')) {
      archive_entry_set_filetype(entry, AE_IFDIR);
      archive_entry_set_perm(entry, 0755);
    } else {
      archive_entry_set_filetype(entry, AE_IFREG);
      archive_entry_set_perm(entry, e.mode);
      // The size has to be set before the header is written, because a tar header precedes its
      // data and states the length.
      archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
    }
    archive_write_header(a, entry);
    if (!e.content.empty()) archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  // Closing flushes the gzip stream and the end of the archive into the buffer, so `used` is final
  // only after this call.
  archive_write_close(a);
  archive_write_free(a);
  return std::string(buffer.data(), used);
}

}  // namespace dornak::updater::testing
