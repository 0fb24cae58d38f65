// Updates: the managed update state. It remembers the update that the last successful check found
// and the version last announced by a notification, each behind a lock of its own. Nothing of it is
// stored: every start begins with nothing found and nothing announced.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "updater/update.h"

namespace dornak::updater {

// The version last announced; only the background check compares and replaces it, under `mutex`.
struct Announced {
  std::mutex mutex;
  std::optional<std::string> version;
};

class Updates {
 public:
  // Remembers `update`; none clears what is remembered.
  void set_found(std::optional<AvailableUpdate> update);
  // An independent copy of the remembered update, or none.
  std::optional<AvailableUpdate> found() const;
  // The remembered update's version text, or none.
  std::optional<std::string> found_version() const;

  Announced& announced() { return announced_; }

 private:
  mutable std::mutex found_mutex_;
  std::optional<AvailableUpdate> found_;
  Announced announced_;
};

}  // namespace dornak::updater
