// Launch at login: an XDG autostart entry, $XDG_CONFIG_HOME/autostart/org.dornak.Dornak.desktop,
// that starts this program when the user's desktop session begins.
//
// The entry counts as enabled when the file exists and neither says `Hidden=true` nor
// `X-GNOME-Autostart-enabled=false` (the two ways desktops switch an entry off). Enabling writes
// the entry through a temporary file and a rename, so a half-written entry never exists; disabling
// removes it.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/log.h"
#include "core/result.h"

namespace dornak::autostart {

inline constexpr std::string_view kLogTarget = logging::target<"autostart">;

// One argument of an `Exec` line by the Desktop Entry rules: quoted when it holds a reserved
// character, `"`, `` ` ``, `$` and `\` escaped inside the quotes, `%` doubled, then the escapes
// of a string value applied (so a backslash is written four times).
std::string exec_argument(std::string_view argument);

// The whole entry that starts `program`.
std::string entry_text(const std::filesystem::path& program);

// Whether the entry at `path` exists and is switched on.
bool is_enabled_entry(const std::filesystem::path& path);

// The application's own login item.
class LoginItem {
 public:
  virtual ~LoginItem() = default;
  virtual bool enabled() = 0;
  // The error is the system's text.
  virtual Result<void> set_enabled(bool enabled) = 0;
};

class XdgLoginItem final : public LoginItem {
 public:
  // `entry`: where the autostart entry lives; `program`: what it starts.
  XdgLoginItem(std::filesystem::path entry, std::filesystem::path program)
      : entry_(std::move(entry)), program_(std::move(program)) {}
  bool enabled() override;
  Result<void> set_enabled(bool enabled) override;
  const std::filesystem::path& entry() const { return entry_; }

 private:
  std::filesystem::path entry_;
  std::filesystem::path program_;
};

// The entry's place for this user ($XDG_CONFIG_HOME/autostart/<identifier>.desktop), or none
// without a home folder.
std::optional<std::filesystem::path> entry_path();

// For tests of the logic above: the status as set, and a failure on demand.
class FakeLoginItem final : public LoginItem {
 public:
  explicit FakeLoginItem(bool enabled = false) : enabled_(enabled) {}
  bool enabled() override {
    std::lock_guard lock(mutex_);
    ++queries_;
    return enabled_;
  }
  Result<void> set_enabled(bool enabled) override {
    std::lock_guard lock(mutex_);
    ++changes_;
    if (failure_) return fail(*failure_);
    enabled_ = enabled;
    return {};
  }
  void fail_with(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(text);
  }
  void set(bool enabled) {
    std::lock_guard lock(mutex_);
    enabled_ = enabled;
  }
  bool status() const {
    std::lock_guard lock(mutex_);
    return enabled_;
  }
  int changes() const {
    std::lock_guard lock(mutex_);
    return changes_;
  }

 private:
  mutable std::mutex mutex_;
  bool enabled_;
  std::optional<std::string> failure_;
  int changes_ = 0;
  int queries_ = 0;
};

}  // namespace dornak::autostart
