// File naming, exclusive creation, the screen-capture mark and showing files in the file manager.
#include "files/files.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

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

// Creates `path` only if nothing is there. EEXIST means the name is taken.
std::error_code create_exclusively(const fs::path& path, std::span<const std::uint8_t> bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return last_error();
  std::error_code error = whole_file::write_all(fd, bytes);
  if (::close(fd) != 0 && !error) error = last_error();
  // The file is ours (we created it): a half-written one is not left behind.
  if (error) ::unlink(path.c_str());
  return error;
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
  for (std::uint64_t n = 1; n <= kLastCounter; ++n) {
    fs::path path = folder / (n == 1 ? name : numbered(name, n));
    std::error_code error = create_exclusively(path, bytes);
    if (error == std::errc::file_exists) continue;
    if (error) return tl::unexpected(error);
    if (auto marked = mark_as_screen_capture(path); !marked) return tl::unexpected(marked.error());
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
  if (::setxattr(path.c_str(), kScreenCaptureAttribute, kScreenCaptureValue.data(), kScreenCaptureValue.size(), 0) == 0)
    return {};
  std::error_code error = last_error();
  if (error == std::errc::not_supported || error == std::errc::operation_not_supported) {
    logging::warn(kLogTarget, "Bildschirmfoto-Markierung nicht gesetzt: {}", error.message());
    return {};
  }
  return tl::unexpected(error);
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
