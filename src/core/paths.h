// The user's folders, as the XDG base directory rules give them.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace dornak::paths {

// The home folder ($HOME, else the password database), or none.
std::optional<std::filesystem::path> home();
// $XDG_CONFIG_HOME/<identifier>, with ~/.config as the default base.
std::optional<std::filesystem::path> config_dir(std::string_view identifier);
// $XDG_STATE_HOME/<identifier>, with ~/.local/state as the default base; holds the log.
std::optional<std::filesystem::path> state_dir(std::string_view identifier);
// The XDG desktop folder (user-dirs.dirs), else ~/Desktop; none without a home folder.
std::optional<std::filesystem::path> desktop_dir();

}  // namespace dornak::paths
