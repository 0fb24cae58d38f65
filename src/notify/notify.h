// Messages shown outside the windows: the seam through which every part of Dornak posts a desktop
// notification, and a fake that records what was posted.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace dornak::notify {

class Notifier {
 public:
  virtual ~Notifier() = default;
  // Posts one notification at once, never replacing an earlier one. Returns without waiting for
  // the delivery; a failure is logged, never reported to the caller. Callable from any thread.
  virtual void show(const std::string& title, const std::string& body) = 0;
};

struct Posted {
  std::string title;
  std::string body;
  bool operator==(const Posted&) const = default;
};

// Records every notification instead of posting it.
class FakeNotifier : public Notifier {
 public:
  void show(const std::string& title, const std::string& body) override {
    std::lock_guard lock(mutex_);
    posted_.push_back({title, body});
  }
  std::vector<Posted> posted() const {
    std::lock_guard lock(mutex_);
    return posted_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Posted> posted_;
};

}  // namespace dornak::notify
