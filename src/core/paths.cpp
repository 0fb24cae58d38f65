// XDG base folders and the desktop folder of user-dirs.dirs.
#include "core/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "core/ascii.h"

namespace dornak::paths {

namespace {

// An unset, empty or relative variable counts as absent, so callers fall back to their default.
std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return std::nullopt;  // relative values are ignored
  return std::filesystem::path(value);
}

std::optional<std::filesystem::path> base(const char* variable, std::string_view fallback) {
  if (auto p = absolute_env(variable)) return p;
  auto h = home();
  if (!h) return std::nullopt;
  return *h / fallback;
}

}  // namespace

std::optional<std::filesystem::path> home() {
  if (auto p = absolute_env("HOME")) return p;
  // Reached when HOME is unset or not absolute; the database entry must pass the same test for a
  // leading slash.
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr && pw->pw_dir[0] == '/') {
    return std::filesystem::path(pw->pw_dir);
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> config_dir(std::string_view identifier) {
  auto b = base("XDG_CONFIG_HOME", ".config");
  if (!b) return std::nullopt;
  return *b / identifier;
}

std::optional<std::filesystem::path> state_dir(std::string_view identifier) {
  auto b = base("XDG_STATE_HOME", ".local/state");
  if (!b) return std::nullopt;
  return *b / identifier;
}

// Reads the file line by line and takes the first usable entry. A missing file simply yields no
// lines and leads to the default at the end.
std::optional<std::filesystem::path> desktop_dir() {
  auto h = home();
  if (!h) return std::nullopt;
  auto config = base("XDG_CONFIG_HOME", ".config");
  if (config) {
    // Lines look like: XDG_DESKTOP_DIR="$HOME/Schreibtisch"
    std::ifstream in(*config / "user-dirs.dirs");
    std::string line;
    while (std::getline(in, line)) {
      constexpr std::string_view key = "XDG_DESKTOP_DIR=\"";
      // The length check keeps the key's own opening quote from passing as the closing one: the
      // key has 17 characters, so a line needs at least 18.
      if (line.rfind(key, 0) != 0 || line.size() < key.size() + 1 || line.back() != '"') continue;
      std::string value = line.substr(key.size(), line.size() - key.size() - 1);
      // Skips the slash after $HOME as well (6 characters, not 5), because joining a path that
      // starts with a slash would discard the home folder. "$HOME/Schreibtisch" gives
      // "Schreibtisch" under home.
      if (value.rfind("$HOME", 0) == 0) return *h / value.substr(value.size() > 5 && value[5] == '/' ? 6 : 5);
      if (!value.empty() && value[0] == '/') return std::filesystem::path(value);
    }
  }
  return *h / "Desktop";
}

std::optional<std::string> refusal(std::string_view path) {
  const bool control = std::any_of(path.begin(), path.end(), [](char c) {
    // Where char is signed, the bytes of "ü" are negative and would count as below 0x20 without
    // this cast.
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
  });
  // Tested first, so the message below can quote the path unescaped. An empty path passes here and
  // is refused as not absolute.
  if (control) return fmt::format("Pfad mit Steuerzeichen: {}", ascii::escape_controls(path));
  if (!path.starts_with('/')) return fmt::format("Pfad ist nicht absolut: {}", path);
  return std::nullopt;
}

}  // namespace dornak::paths
