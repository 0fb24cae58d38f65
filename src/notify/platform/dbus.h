// Desktop notifications over D-Bus (org.freedesktop.Notifications on the session bus).
//
// Every call goes to a thread of the notifier's own that runs a GLib main context: connecting,
// asking the server what it understands and sending happen there, and the answers are looked at
// there too. The caller only queues; with no session bus or no notification server the failure
// is logged as a warning and nothing waits.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "notify/notify.h"

namespace dornak::notify::platform {

class DbusNotifier : public Notifier {
 public:
  // `bus_address` is the session bus to use; none means the user's session bus as the
  // environment names it ($DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus). No bus is ever
  // launched on the side.
  explicit DbusNotifier(std::optional<std::string> bus_address = std::nullopt);
  ~DbusNotifier() override;
  DbusNotifier(const DbusNotifier&) = delete;
  DbusNotifier& operator=(const DbusNotifier&) = delete;

  void show(const std::string& title, const std::string& body) override;

  // Waits until every notification queued so far has been answered or failed; for tests and for
  // an orderly exit. Gives up after `timeout_ms`.
  bool flush(int timeout_ms = 5000);

  struct Worker;

 private:
  std::shared_ptr<Worker> worker_;
};

// The session bus named by the environment ($DBUS_SESSION_BUS_ADDRESS, else the socket
// $XDG_RUNTIME_DIR/bus), or none. Never launches a bus: GLib's fallback would start a private
// dbus-daemon through X11 autolaunch, which outlives the program.
std::optional<std::string> session_bus_address();

// The process-wide notifier: made by `init` at start-up, used by `show`.
void init();
// Posts through the process-wide notifier; before `init` it does nothing.
void show(const std::string& title, const std::string& body);
// A Notifier that posts through the process-wide notifier (`show`), for the modules that take the seam.
std::shared_ptr<Notifier> notifier();

}  // namespace dornak::notify::platform
