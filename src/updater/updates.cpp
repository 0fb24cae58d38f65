// The update state's found-update member. No lock is held beyond a copy or a swap.
#include "updater/updates.h"

namespace dornak::updater {

void Updates::set_found(std::optional<AvailableUpdate> update) {
  std::lock_guard lock(found_mutex_);
  found_ = std::move(update);
}

std::optional<AvailableUpdate> Updates::found() const {
  std::lock_guard lock(found_mutex_);
  return found_;
}

std::optional<std::string> Updates::found_version() const {
  // The copy is made under the lock; reducing it to its version happens after the lock is released.
  auto update = found();
  if (!update) return std::nullopt;
  return std::move(update->version);
}

}  // namespace dornak::updater
