// The user's folders, as the XDG base directory rules give them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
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

// Why a path that the user gave (a save folder, a save-as target) is refused, or none. A relative
// path would be resolved against whatever folder the program was started in, not one the user
// sees, and a control character (a line feed) would make a name no one can read or type.
std::optional<std::string> refusal(std::string_view path);

}  // namespace dornak::paths
