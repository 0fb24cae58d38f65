// File naming, files that appear whole under a name of their own, the screen-capture mark and showing files in the file
// manager.
#include "files/files.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "core/log.h"
#include "core/paths.h"
#include "core/tasks.h"
#include "core/whole_file.h"
#include "notify/platform/dbus.h"

namespace dornak::files {
namespace {

constexpr std::string_view kLogTarget = logging::target<"files">;
constexpr std::uint64_t kLastCounter = std::numeric_limits<std::uint32_t>::max();

std::error_code last_error() { return {errno, std::generic_category()}; }

// A new file being written in a folder. It has no name until it is whole: an unnamed file
// (O_TMPFILE) where the file system makes one, else a hidden temporary name. A program killed
// halfway through a save therefore leaves no half-written file under a name that looks like a
// capture.
class NewFile {
 public:
  static IoResult<NewFile> open(const fs::path& folder) {
    NewFile file;
    file.fd_ = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (file.fd_ >= 0) return file;
    // EISDIR: a kernel without unnamed files; EOPNOTSUPP: a file system without them.
    if (errno != EISDIR && errno != EOPNOTSUPP) return tl::unexpected(last_error());
    std::string temporary = (folder / ".Dornak-XXXXXX.tmp").string();
    file.fd_ = ::mkostemps(temporary.data(), 4, O_CLOEXEC);
    if (file.fd_ < 0) return tl::unexpected(last_error());
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(file.fd_, 0666 & ~mask);
    file.temporary_ = std::move(temporary);
    return file;
  }
  NewFile(NewFile&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)), temporary_(std::exchange(other.temporary_, {})) {}
  NewFile& operator=(NewFile&&) = delete;
  ~NewFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
  }

  int fd() const { return fd_; }

  // Makes the whole file appear as `path`; EEXIST when something has that name already.
  std::error_code name(const fs::path& path) {
    if (temporary_.empty()) {
      // With the right to open any file by its handle, then through /proc without it.
      if (::linkat(fd_, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0) return {};
      if (errno != ENOENT && errno != EPERM) return last_error();
      const std::string handle = fmt::format("/proc/self/fd/{}", fd_);
      if (::linkat(AT_FDCWD, handle.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return {};
      return last_error();
    }
    if (::renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) {
      temporary_.clear();
      return {};
    }
    if (errno != EINVAL) return last_error();
    // A file system that cannot refuse to replace in a rename: a hard link cannot replace either.
    if (::link(temporary_.c_str(), path.c_str()) != 0) return last_error();
    return {};
  }

 private:
  NewFile() = default;
  int fd_ = -1;
  std::string temporary_;
};

// Sets the mark through `set` (a setxattr of a path or a handle), with the rules of
// mark_as_screen_capture.
template <class Set>
IoResult<void> mark_with(Set set) {
  if (set(kScreenCaptureAttribute, kScreenCaptureValue.data(), kScreenCaptureValue.size()) == 0) return {};
  std::error_code error = last_error();
  if (error == std::errc::not_supported || error == std::errc::operation_not_supported) {
    logging::warn(kLogTarget, "Bildschirmfoto-Markierung nicht gesetzt: {}", error.message());
    return {};
  }
  return tl::unexpected(error);
}

bool taken(const fs::path& path) {
  std::error_code ec;
  // A link counts even when it leads nowhere: nothing is ever written through one.
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found;
}

}  // namespace

std::string file_name(const std::tm& t, std::string_view extension) {
  return fmt::format("Dornak {:04}-{:02}-{:02} um {:02}.{:02}.{:02}.{}", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                     t.tm_hour, t.tm_min, t.tm_sec, extension);
}

std::tm local_now() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local;
}

std::string numbered(std::string_view name, std::uint64_t n) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return fmt::format("{} {}", name, n);
  return fmt::format("{} {}.{}", name.substr(0, dot), n, name.substr(dot + 1));
}

IoResult<fs::path> unique_path(const fs::path& folder, std::string_view name) {
  fs::path path = folder / name;
  if (!taken(path)) return path;
  for (std::uint64_t n = 2; n <= kLastCounter; ++n) {
    path = folder / numbered(name, n);
    if (!taken(path)) return path;
  }
  return tl::unexpected(std::make_error_code(std::errc::file_exists));
}

fs::path save_folder(const std::optional<std::string>& setting) {
  if (setting) return fs::path(*setting);
  if (auto desktop = paths::desktop_dir()) return *desktop;
  std::error_code ec;
  auto temp = fs::temp_directory_path(ec);
  return ec ? fs::path("/tmp") : temp;
}

IoResult<fs::path> save_in_folder(const fs::path& folder, std::span<const std::uint8_t> bytes,
                                  std::string_view extension) {
  return save_in_folder(folder, bytes, extension, local_now());
}

IoResult<fs::path> save_in_folder(const fs::path& folder, std::span<const std::uint8_t> bytes,
                                  std::string_view extension, const std::tm& local) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return tl::unexpected(ec);
  const std::string name = file_name(local, extension);
  auto file = NewFile::open(folder);
  if (!file) return tl::unexpected(file.error());
  if (std::error_code error = whole_file::write_all(file->fd(), bytes)) return tl::unexpected(error);
  auto marked = mark_with([fd = file->fd()](const char* attribute, const void* value, std::size_t size) {
    return ::fsetxattr(fd, attribute, value, size, 0);
  });
  if (!marked) return tl::unexpected(marked.error());
  // The first free name is claimed by naming the file, which fails on a name that is taken.
  for (std::uint64_t n = 1; n <= kLastCounter; ++n) {
    fs::path path = folder / (n == 1 ? name : numbered(name, n));
    std::error_code error = file->name(path);
    if (error == std::errc::file_exists) continue;
    if (error) return tl::unexpected(error);
    return path;
  }
  return tl::unexpected(std::make_error_code(std::errc::file_exists));
}

IoResult<fs::path> new_recording_path(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return tl::unexpected(ec);
  return unique_path(folder, file_name(local_now(), "mp4"));
}

IoResult<void> mark_as_screen_capture(const fs::path& path) {
  if (path.native().find('\0') != std::string::npos)
    return tl::unexpected(std::make_error_code(std::errc::invalid_argument));
  return mark_with([&path](const char* attribute, const void* value, std::size_t size) {
    return ::setxattr(path.c_str(), attribute, value, size, 0);
  });
}

void reveal(const fs::path& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  if (!uri) {
    logging::warn(kLogTarget, "Datei nicht im Dateimanager gezeigt: {}", "kein absoluter Pfad");
    return;
  }
  std::string file_uri = uri;
  g_free(uri);
  auto address = notify::platform::session_bus_address();
  if (!address) {
    logging::warn(kLogTarget, "Datei nicht im Dateimanager gezeigt: {}", "keine D-Bus-Sitzung");
    return;
  }
  // The file manager may first have to be started by the bus: that wait is not the caller's.
  auto started = spawn_task(kLogTarget, [file_uri, address = *address] {
    GError* error = nullptr;
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    GVariant* reply = nullptr;
    if (connection) {
      const gchar* uris[] = {file_uri.c_str(), nullptr};
      reply = g_dbus_connection_call_sync(
          connection, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
          "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
      g_object_unref(connection);
    }
    if (reply) {
      g_variant_unref(reply);
    } else {
      if (g_dbus_error_is_remote_error(error)) g_dbus_error_strip_remote_error(error);
      logging::warn(kLogTarget, "Datei nicht im Dateimanager gezeigt: {}", error->message);
      g_error_free(error);
    }
  });
  if (!started) logging::warn(kLogTarget, "Datei nicht im Dateimanager gezeigt: {}", started.error());
}

}  // namespace dornak::files
