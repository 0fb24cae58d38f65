// A global-shortcut service for tests: parses like the real one, refuses what a test marks as
// taken by another program, and presses registered accelerators on request.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "hotkeys/accelerator.h"
#include "hotkeys/service.h"

namespace dornak::hotkeys {

class FakeService final : public Service {
 public:
  Result<void> unregister_all() override {
    ++unregister_calls;
    registered_.clear();
    if (unregister_error) return fail(*unregister_error);
    return {};
  }

  Result<void> register_shortcut(const std::string& accelerator, ShortcutHandler handler) override {
    attempts.push_back(accelerator);
    auto parsed = parse(accelerator);
    if (!parsed) return fail(parsed.error());
    const std::string key = label(*parsed);
    if (taken.count(key)) return fail(std::string(kTakenText));
    if (registered_.count(key)) return fail(std::string(kAlreadyRegisteredText));
    registered_.emplace(key, Entry{accelerator, std::move(handler)});
    return {};
  }

  // The accelerators registered now, as stored, in no particular order.
  std::vector<std::string> registered() const {
    std::vector<std::string> out;
    for (const auto& [key, entry] : registered_) out.push_back(entry.accelerator);
    return out;
  }

  // Sends an event to the shortcut that `accelerator` names; false when none is registered.
  bool send(const std::string& accelerator, KeyState state) {
    auto parsed = parse(accelerator);
    if (!parsed) return false;
    auto it = registered_.find(label(*parsed));
    if (it == registered_.end()) return false;
    it->second.handler(KeyEvent{state});
    return true;
  }

  std::vector<std::string> attempts;  // every register_shortcut call, in order
  int unregister_calls = 0;
  std::optional<std::string> unregister_error;
  // Labels ("Strg+Umschalt+1") of combinations another program holds.
  std::set<std::string> taken;

 private:
  struct Entry {
    std::string accelerator;
    ShortcutHandler handler;
  };
  std::map<std::string, Entry> registered_;
};

}  // namespace dornak::hotkeys
