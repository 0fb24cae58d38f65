// Notifications reaching a real notification server: dunst on a private bus, on the test display.
// dunst runs a script for every notification it shows; the script writes down what it got.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "notify/platform/dbus.h"
#include "support/bus.h"
#include "support/process.h"
#include "support/scratch.h"

using namespace dornak;
using namespace std::chrono_literals;

namespace {

// Starts dunst on a private bus, with a rule that runs a script for notifications whose app name
// is Dornak, and compares the line the script wrote with the texts given to DbusNotifier. The
// steps depend on each other and are joined by polling: dunst must own the service name before
// anything is sent, and the output file must have content before it is compared. A successful
// flush shows only that dunst answered the call; the script may still be running.
bool name_has_owner(const std::string& address, const char* name) {
  GDBusConnection* c = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  if (!c) return false;
  GVariant* reply = g_dbus_connection_call_sync(c, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
  // Stays FALSE when the call fails, so the polling loop simply asks again.
  gboolean owned = FALSE;
  if (reply) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  g_object_unref(c);
  return owned;
}

using dornak::testing::read_file;

TEST(Dunst, TitleAndBodyReachTheServer) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "needs the test display";
  dornak::testing::PrivateBus bus;
  dornak::testing::ScratchDir scratch("dornak-dunst");
  const std::string dir = scratch.path().string();
  std::string script = dir + "/record.sh", out = dir + "/seen.txt", config = dir + "/dunstrc";
  // The doubled backslash leaves the newline escape for the script's printf to expand. The
  // temporary stream closes at the end of the statement, so the file is complete before dunst
  // starts.
  std::ofstream(script) << "#!/bin/sh\nprintf '%s|%s|%s\\n' \"$1\" \"$2\" \"$3\" >> '" << out << "'\n";
  // The script is run as a program, so it needs the execute bit.
  chmod(script.c_str(), 0755);
  std::ofstream(config) << "[global]\n    font = DejaVu Sans 8\n[record]\n    appname = \"Dornak\"\n    script = "
                        << script << "\n";

  dornak::testing::Child dunst({"dunst", "-config", config}, {"DBUS_SESSION_BUS_ADDRESS=" + bus.address()});
  ASSERT_TRUE(dunst.started());
  // Allows up to 100 × 50 ms = 5 s for dunst to take the name.
  for (int i = 0; i < 100 && !name_has_owner(bus.address(), "org.freedesktop.Notifications"); ++i)
    std::this_thread::sleep_for(50ms);

  {
    notify::platform::DbusNotifier notifier(bus.address());
    notifier.show("Aufnahme gespeichert", "Größe: 1920 × 1080");
    ASSERT_TRUE(notifier.flush());
  }
  std::string seen;
  // Reads the file again until the script has written to it, for up to 5 s; if nothing comes, seen
  // stays empty and the comparison fails.
  for (int i = 0; i < 100 && (seen = read_file(out)).empty(); ++i) std::this_thread::sleep_for(50ms);
  kill(dunst.pid, SIGTERM);
  EXPECT_EQ(seen, "Dornak|Aufnahme gespeichert|Größe: 1920 × 1080\n");
}

}  // namespace
