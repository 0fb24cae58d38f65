// Secure extraction with libarchive: every entry's path is checked and rewritten before it is
// written, and libarchive's own guards refuse writing through a symbolic link.
#include "updater/archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <limits.h>
#include <sys/stat.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace dornak::updater {
namespace {

namespace fs = std::filesystem;

// The gzip stream is read from memory through a buffer of this size.
constexpr std::size_t kReadBlock = 32768;

struct ReaderDeleter {
  void operator()(struct archive* a) const { archive_read_free(a); }
};
struct WriterDeleter {
  void operator()(struct archive* a) const { archive_write_free(a); }
};

std::string archive_message(struct archive* a, std::string_view fallback) {
  const char* text = archive_error_string(a);
  return text != nullptr ? std::string(text) : std::string(fallback);
}

// The path's components with empty ones and "." dropped; none when one is "..".
std::optional<std::vector<std::string>> components(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    auto end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") parts.emplace_back(part);
    start = end + 1;
  }
  return parts;
}

struct EntryPath {
  std::vector<std::string> rest;  // below the folder's own name
};

// An entry's path below the unpack folder: the first written component (the application folder's
// name, or "." for archives made with "tar -C dir .") is dropped.
Result<EntryPath, UpdaterError> entry_path(std::string_view raw) {
  if (raw.starts_with('/')) {
    return tl::unexpected(UpdaterError::system_message(fmt::format("Archiveintrag mit absolutem Pfad: {}", raw)));
  }
  // The first component is dropped as written, so that "./Dornak/x" keeps "Dornak/x".
  const auto slash = raw.find('/');
  if (raw.substr(0, slash) == "..") {
    return tl::unexpected(
        UpdaterError::system_message(fmt::format("Archiveintrag verlässt den Entpackordner: {}", raw)));
  }
  std::string_view rest = slash == std::string_view::npos ? std::string_view{} : raw.substr(slash + 1);
  auto parts = components(rest);
  if (!parts) {
    return tl::unexpected(
        UpdaterError::system_message(fmt::format("Archiveintrag verlässt den Entpackordner: {}", raw)));
  }
  return EntryPath{std::move(*parts)};
}

// Whether a symbolic link at `link` (components below the unpack folder) pointing to `target`
// stays inside the unpack folder. ".." may only lead the target: after a named component it could
// climb out of a folder that is itself a link, which no reading of the text alone can rule out.
bool link_stays_inside(const std::vector<std::string>& link, std::string_view target) {
  if (target.empty() || target.starts_with('/')) return false;
  std::size_t depth = link.size() - 1;  // folders between the unpack folder and the link
  bool named = false;
  std::size_t start = 0;
  while (start <= target.size()) {
    auto end = target.find('/', start);
    if (end == std::string_view::npos) end = target.size();
    std::string_view part = target.substr(start, end - start);
    if (part == "..") {
      if (named || depth == 0) return false;
      --depth;
    } else if (!part.empty() && part != ".") {
      named = true;
    }
    start = end + 1;
  }
  return true;
}

// Whether a folder on the way to `parts` below `into` is a symbolic link: writing through one
// could land anywhere its target leads.
bool passes_through_link(const fs::path& into, const std::vector<std::string>& parts) {
  fs::path p = into;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    p /= parts[i];
    struct stat st {};
    if (::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return true;
  }
  return false;
}

fs::path joined(const fs::path& into, const std::vector<std::string>& parts) {
  fs::path p = into;
  for (const auto& part : parts) p /= part;
  return p;
}

std::string too_large_text(const UnpackLimits& limits) {
  return fmt::format("Das Archiv ist entpackt größer als {} MiB", limits.max_bytes >> 20);
}

}  // namespace

Result<void, UpdaterError> unpack_archive(std::span<const std::uint8_t> archive, const fs::path& into,
                                          const UnpackLimits& limits) {
  std::uint64_t unpacked = 0;
  std::unique_ptr<struct archive, ReaderDeleter> reader(archive_read_new());
  std::unique_ptr<struct archive, WriterDeleter> writer(archive_write_disk_new());
  if (!reader || !writer) return tl::unexpected(UpdaterError::system(ENOMEM));
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                                   ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                   ARCHIVE_EXTRACT_UNLINK);
  // libarchive reads a memory block in pieces of at most this size.
  if (archive_read_open_memory2(reader.get(), archive.data(), archive.size(), kReadBlock) != ARCHIVE_OK) {
    return tl::unexpected(UpdaterError::system_message(archive_message(reader.get(), "Archiv nicht lesbar")));
  }

  auto write_failed = [&](UpdaterError error) -> Result<void, UpdaterError> {
    std::error_code ec;
    fs::remove_all(into, ec);
    return tl::unexpected(std::move(error));
  };

  struct archive_entry* entry = nullptr;
  while (true) {
    const int r = archive_read_next_header(reader.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    // A warning is a failure too: a release that libarchive reads only in part is not installed.
    if (r != ARCHIVE_OK) {
      return write_failed(UpdaterError::system_message(archive_message(reader.get(), "Archiv nicht lesbar")));
    }
    const char* pathname = archive_entry_pathname(entry);
    if (pathname == nullptr) return write_failed(UpdaterError::system_message("Archiveintrag ohne lesbaren Namen"));
    // A copy: setting the entry's path below frees the text libarchive handed out.
    const std::string raw = pathname;
    auto path = entry_path(raw);
    if (!path) return write_failed(path.error());
    if (path->rest.empty()) continue;  // the application folder itself: the unpack folder stands for it

    if (passes_through_link(into, path->rest)) {
      return write_failed(
          UpdaterError::system_message(fmt::format("Archiveintrag führt durch eine Verknüpfung: {}", raw)));
    }
    const auto type = archive_entry_filetype(entry);
    if (const char* hardlink = archive_entry_hardlink(entry)) {
      auto target = entry_path(hardlink);
      if (!target) return write_failed(target.error());
      if (target->rest.empty() || passes_through_link(into, target->rest)) {
        return write_failed(
            UpdaterError::system_message(fmt::format("Archiveintrag verlässt den Entpackordner: {}", raw)));
      }
      // A hard link to a symbolic link would copy that link to another folder, where its relative
      // target may lead out of the unpack folder.
      const fs::path target_path = joined(into, target->rest);
      if (struct stat st{}; ::lstat(target_path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        return write_failed(UpdaterError::system_message(
            fmt::format("Feste Verknüpfung im Archiv zeigt auf eine Verknüpfung: {}", raw)));
      }
      archive_entry_set_hardlink(entry, target_path.c_str());
    } else if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      if (target == nullptr || !link_stays_inside(path->rest, target)) {
        return write_failed(UpdaterError::system_message(
            fmt::format("Verknüpfung im Archiv zeigt aus dem Entpackordner: {} -> {}", raw, target ? target : "")));
      }
    } else if (type != AE_IFREG && type != AE_IFDIR) {
      return write_failed(
          UpdaterError::system_message(fmt::format("Archiveintrag ist weder Datei, Ordner noch Verknüpfung: {}", raw)));
    }

    const fs::path written_path = joined(into, path->rest);
    // Nothing could reach or remove what lies deeper than the system's path limit.
    if (written_path.native().size() >= PATH_MAX) {
      return write_failed(UpdaterError::system_message(fmt::format("Archiveintrag mit zu langem Pfad: {}", raw)));
    }
    archive_entry_set_pathname(entry, written_path.c_str());
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
    archive_entry_xattr_clear(entry);

    // What the entry may add to the unpacked size, before anything of it is written.
    const la_int64_t declared = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0;
    if (declared < 0 || static_cast<std::uint64_t>(declared) > limits.max_bytes - unpacked) {
      return write_failed(UpdaterError::system_message(too_large_text(limits)));
    }
    const bool regular = type == AE_IFREG && archive_entry_hardlink(entry) == nullptr;

    // Every warning of the writer counts as a failure: on a full disk libarchive reports short
    // writes as warnings and would leave a file padded with zeros.
    if (archive_write_header(writer.get(), entry) != ARCHIVE_OK) {
      return write_failed(
          UpdaterError::system_message(archive_message(writer.get(), "Archiveintrag nicht geschrieben")));
    }
    std::uint64_t entry_bytes = 0;
    if (declared > 0) {
      const void* block = nullptr;
      std::size_t size = 0;
      la_int64_t offset = 0;
      while (true) {
        const int rr = archive_read_data_block(reader.get(), &block, &size, &offset);
        if (rr == ARCHIVE_EOF) break;
        if (rr != ARCHIVE_OK) {
          return write_failed(UpdaterError::system_message(archive_message(reader.get(), "Archiv nicht lesbar")));
        }
        entry_bytes += size;
        if (entry_bytes > static_cast<std::uint64_t>(declared) || size > limits.max_bytes - unpacked) {
          return write_failed(UpdaterError::system_message(too_large_text(limits)));
        }
        unpacked += size;
        if (archive_write_data_block(writer.get(), block, size, offset) != ARCHIVE_OK) {
          return write_failed(
              UpdaterError::system_message(archive_message(writer.get(), "Archiveintrag nicht geschrieben")));
        }
      }
    }
    if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK) {
      return write_failed(
          UpdaterError::system_message(archive_message(writer.get(), "Archiveintrag nicht geschrieben")));
    }
    // The file on disk must hold exactly what the entry declares.
    if (regular) {
      struct stat st {};
      if (::lstat(written_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != declared) {
        return write_failed(
            UpdaterError::system_message(fmt::format("Archiveintrag unvollständig geschrieben: {}", raw)));
      }
    }
  }
  if (archive_write_close(writer.get()) != ARCHIVE_OK) {
    return write_failed(UpdaterError::system_message(archive_message(writer.get(), "Archiveintrag nicht geschrieben")));
  }
  return {};
}

}  // namespace dornak::updater
