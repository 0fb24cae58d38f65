// The XDG autostart entry of Dornak.
#include "autostart/autostart.h"

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "config/identity.h"
#include "core/paths.h"
#include "core/whole_file.h"

namespace dornak::autostart {

namespace fs = std::filesystem;

namespace {

// The characters that make an Exec argument need quotes.
constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";

std::string system_text(int error) { return std::system_category().message(error); }

// A string value of a desktop entry: the escapes \\, \n, \t, \r.
std::string string_value(std::string_view value) {
  std::string out;
  for (char c : value) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

std::string exec_argument(std::string_view argument) {
  std::string quoted;
  const bool needs_quotes = argument.empty() || argument.find_first_of(kReserved) != std::string_view::npos;
  if (needs_quotes) quoted += '"';
  for (char c : argument) {
    if (needs_quotes && (c == '"' || c == '`' || c == '$' || c == '\\')) quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  if (needs_quotes) quoted += '"';
  return string_value(quoted);
}

std::string entry_text(const fs::path& program) {
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Dornak\n"
      "Comment=Screenshot- und Annotationswerkzeug\n"
      "Exec={}\n"
      "Icon={}\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n",
      exec_argument(program.string()), config::kIdentifier);
}

bool is_enabled_entry(const fs::path& path) {
  GKeyFile* file = g_key_file_new();
  GError* error = nullptr;
  bool enabled = false;
  if (g_key_file_load_from_file(file, path.c_str(), G_KEY_FILE_NONE, &error)) {
    enabled = true;
    const char* group = G_KEY_FILE_DESKTOP_GROUP;
    // A key that is present but not a boolean leaves the entry as it is (desktops ignore it too).
    auto is = [&](const char* key, bool value) {
      GError* read_error = nullptr;
      const bool read = g_key_file_get_boolean(file, group, key, &read_error);
      if (read_error != nullptr) {
        g_error_free(read_error);
        return false;
      }
      return read == value;
    };
    if (is(G_KEY_FILE_DESKTOP_KEY_HIDDEN, true) || is("X-GNOME-Autostart-enabled", false)) enabled = false;
  } else {
    // A file that exists but is no key file is still an entry the desktop may try to start;
    // only a missing or unreadable one counts as off.
    enabled = g_error_matches(error, G_KEY_FILE_ERROR, G_KEY_FILE_ERROR_PARSE) && ::access(path.c_str(), R_OK) == 0;
    g_error_free(error);
  }
  g_key_file_free(file);
  return enabled;
}

bool XdgLoginItem::enabled() { return is_enabled_entry(entry_); }

Result<void> XdgLoginItem::set_enabled(bool enabled) {
  if (!enabled) {
    if (::unlink(entry_.c_str()) != 0 && errno != ENOENT) return fail(system_text(errno));
    return {};
  }
  std::error_code error;
  fs::create_directories(entry_.parent_path(), error);
  if (error) return fail(error.message());
  if (auto failed = whole_file::replace_whole(entry_, entry_text(program_), {.sync = true, .mode = 0644})) {
    return fail(system_text(failed.value()));
  }
  return {};
}

std::optional<fs::path> entry_path() {
  auto folder = paths::config_dir("autostart");
  if (!folder) return std::nullopt;
  return *folder / fmt::format("{}.desktop", config::kIdentifier);
}

}  // namespace dornak::autostart
