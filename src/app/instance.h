// One Dornak per user session: the first start owns the application's name on the session bus;
// a later start hands its files to that one and ends. Without a session bus every start runs on
// its own (nothing to share a name on).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct _GApplication GApplication;

namespace dornak::app {

class Instance {
 public:
  enum class Role {
    Primary,    // this process owns the name and runs
    Alone,      // no session bus: this process runs without the name
    HandedOver  // another process runs; the files went to it
  };

  Instance();
  ~Instance();
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  // Claims the name on `bus_address` (none: no session bus). For a second start, `uris` are
  // sent to the running one (an empty list only asks it to come up, which it ignores).
  Role claim(const std::optional<std::string>& bus_address, const std::vector<std::string>& uris);

  // Files that later starts hand over, as URIs; called on the main thread.
  void on_open(std::function<void(std::vector<std::string> uris)> handler) { open_ = std::move(handler); }

 private:
  friend struct InstanceSignals;
  GApplication* application_ = nullptr;
  std::function<void(std::vector<std::string>)> open_;
};

// The command line's file arguments as URIs (relative paths against the current folder).
std::vector<std::string> argument_uris(int argc, char** argv);

}  // namespace dornak::app
