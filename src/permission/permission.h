// Privacy permissions: whether Dornak may read the screen, asking for it, and resetting what the
// system remembers. The seam that the capture gate and the commands use, and a fake that can
// answer "denied" on every path.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace dornak::permission {

enum class ScreenAccess { Granted, Denied };

// "granted" or "denied", the answer of the command that asks for screen access.
std::string_view name(ScreenAccess access);
inline ScreenAccess from_bool(bool granted) { return granted ? ScreenAccess::Granted : ScreenAccess::Denied; }

class Permissions {
 public:
  virtual ~Permissions() = default;
  // Whether the screen may be read now. Never asks the user; may take a moment.
  virtual bool has_screen_access() = 0;
  // Asks the system for screen access where it has a way to ask; whether it is granted now.
  virtual bool request_screen_access() = 0;
  // Makes the system forget the screen, accessibility and event-posting grants of `identifier`,
  // so that it asks again. Never fails; problems are logged.
  virtual void reset_grants(std::string_view identifier) = 0;
};

// Answers as told and records what was asked.
class FakePermissions : public Permissions {
 public:
  explicit FakePermissions(bool granted = true, bool granted_on_request = false)
      : granted_(granted), granted_on_request_(granted_on_request) {}

  bool has_screen_access() override {
    std::lock_guard lock(mutex_);
    ++checks_;
    return granted_;
  }
  bool request_screen_access() override {
    std::lock_guard lock(mutex_);
    ++requests_;
    if (granted_on_request_) granted_ = true;
    return granted_;
  }
  void reset_grants(std::string_view identifier) override {
    std::lock_guard lock(mutex_);
    resets_.emplace_back(identifier);
  }

  void set_granted(bool granted) {
    std::lock_guard lock(mutex_);
    granted_ = granted;
  }
  int checks() const {
    std::lock_guard lock(mutex_);
    return checks_;
  }
  int requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::vector<std::string> resets() const {
    std::lock_guard lock(mutex_);
    return resets_;
  }

 private:
  mutable std::mutex mutex_;
  bool granted_;
  bool granted_on_request_;
  int checks_ = 0;
  int requests_ = 0;
  std::vector<std::string> resets_;
};

}  // namespace dornak::permission
