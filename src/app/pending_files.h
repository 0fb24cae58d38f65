// Files handed to Dornak before start-up has finished: they wait here, in the order they
// arrived, and the start-up opens them at its very end. Managed state for the process's life.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace dornak::app {

class PendingFiles {
 public:
  void push(std::string path) {
    std::lock_guard lock(mutex_);
    paths_.push_back(std::move(path));
  }

  // Takes the whole list, leaving it empty.
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(paths_, {});
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return paths_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> paths_;
};

}  // namespace dornak::app
