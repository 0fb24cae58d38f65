// Notifications over a real D-Bus: a private bus with a small notification server of the test's
// own that records every call, and the same bus with no server at all.
#include "notify/platform/dbus.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <thread>

#include "core/log.h"
#include "support/bus.h"

using namespace dornak;
using namespace std::chrono_literals;

namespace {

// Checks DbusNotifier from both ends: StandInServer records what crosses the bus, and LogCapture
// records what was logged on failure. A successful flush is the meeting point, since the server
// stores a call before it answers and the notifier logs a failure before it counts the call as
// done. Where a server never answers, flush cannot serve and the test polls calls() instead.
// Locals are destroyed in reverse order, so the notifier goes before the server, the log capture
// and the bus it uses.
constexpr const char* kIntrospection = R"(<node><interface name="org.freedesktop.Notifications">
  <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  <method name="Notify"><arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/></method>
</interface></node>)";

// One received Notify call, holding its own copies because the message's strings are only
// borrowed. desktop_entry stays empty when the hint is missing.
struct Call {
  std::string app;
  guint32 replaces = 0;
  std::string title;
  std::string body;
  std::string desktop_entry;
};

// Owns org.freedesktop.Notifications on the bus and records what arrives.
class StandInServer {
 public:
  // `answers` false: Notify calls are taken and never answered, as by a server that hangs.
  StandInServer(const std::string& address, bool body_markup, bool answers = true)
      : body_markup_(body_markup), answers_(answers) {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    std::mutex m;
    std::condition_variable cv;
    bool owned = false;
    thread_ = std::thread([&, address] {
      // Calls to a registered object are dispatched in the context that was the thread's default
      // at registration, so this has to come before the object is registered.
      g_main_context_push_thread_default(context_);
      connection_ = g_dbus_connection_new_for_address_sync(
          address.c_str(),
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, nullptr);
      GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
      static const GDBusInterfaceVTable vtable{&StandInServer::on_call, nullptr, nullptr, {}};
      // Registered before the name is requested, so that whoever sees the name finds a handler
      // behind it.
      g_dbus_connection_register_object(connection_, "/org/freedesktop/Notifications", info->interfaces[0], &vtable,
                                        this, nullptr, nullptr);
      g_dbus_node_info_unref(info);
      GVariant* reply = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                    "org.freedesktop.DBus", "RequestName",
                                                    g_variant_new("(su)", "org.freedesktop.Notifications", 4u), nullptr,
                                                    G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      if (reply) g_variant_unref(reply);
      {
        std::lock_guard lock(m);
        owned = true;
      }
      cv.notify_all();
      // Calls that arrived since the registration wait in the context and are handled once the
      // loop runs.
      g_main_loop_run(loop_);
      g_object_unref(connection_);
      g_main_context_pop_thread_default(context_);
    });
    std::unique_lock lock(m);
    // Holds the constructor until the name has been requested, so a notifier made on the next line
    // does not meet a bus without a server.
    cv.wait(lock, [&] { return owned; });
  }

  ~StandInServer() {
    for (auto* invocation : unanswered_) g_object_unref(invocation);
    g_main_loop_quit(loop_);
    // The thread releases the connection on its way out; the loop and the context it runs on are
    // freed after the join.
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  // Returns a copy taken under the lock, as the server's thread may be appending meanwhile.
  std::vector<Call> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
                      GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<StandInServer*>(data);
    if (std::string_view(method) == "GetCapabilities") {
      const gchar* with[] = {"body", "body-markup", nullptr};
      const gchar* without[] = {"body", nullptr};
      // "^as" builds the array from a null-terminated list of strings. Both lists offer "body", so
      // the two kinds of server differ only in "body-markup".
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", self->body_markup_ ? with : without));
      return;
    }
    Call call;
    const gchar *app, *icon, *title, *body;
    GVariantIter* actions;
    GVariant* hints;
    gint32 expire;
    // The "&s" strings belong to params and are not freed here; the iterator and the hints are
    // handed over and have to be released below.
    g_variant_get(params, "(&su&s&s&sas@a{sv}i)", &app, &call.replaces, &icon, &title, &body, &actions, &hints,
                  &expire);
    call.app = app;
    call.title = title;
    call.body = body;
    const gchar* entry = nullptr;
    if (g_variant_lookup(hints, "desktop-entry", "&s", &entry)) call.desktop_entry = entry;
    g_variant_iter_free(actions);
    g_variant_unref(hints);
    guint32 id;
    {
      std::lock_guard lock(self->mutex_);
      self->calls_.push_back(call);
      // Read after the push, so the first notification gets id 1 and the second id 2.
      id = static_cast<guint32>(self->calls_.size());
    }
    if (!self->answers_) {
      // Keeping the invocation without a reply leaves the caller's request open, which is how a
      // hanging server looks from outside.
      self->unanswered_.push_back(invocation);
      return;
    }
    // Sent after the call was recorded: once the notifier sees this answer, calls() already holds
    // the entry.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
  }

  bool body_markup_;
  bool answers_;
  std::vector<GDBusMethodInvocation*> unanswered_;  // touched on the server's thread only
  GMainContext* context_;
  GMainLoop* loop_;
  GDBusConnection* connection_ = nullptr;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<Call> calls_;
};

// Collects log records from any thread.
class LogCapture {
 public:
  // The sink refers to this object from whichever thread logs, so a capture is declared before the
  // notifier it watches and outlives its thread.
  LogCapture() {
    logging::set_sink([this](const logging::Record& r) {
      std::lock_guard lock(mutex_);
      // Target and message are stored as strings of their own, so the entries can be read after
      // the logging call has returned.
      records_.push_back({r.level, std::string(r.target), std::string(r.message)});
    });
  }
  ~LogCapture() { logging::set_sink(nullptr); }
  struct Entry {
    logging::Level level;
    std::string target;
    std::string message;
  };
  std::vector<Entry> records() {
    std::lock_guard lock(mutex_);
    return records_;
  }

 private:
  std::mutex mutex_;
  std::vector<Entry> records_;
};

TEST(DbusNotifier, TitleAndBodyArriveAsEntriesOfTheirOwn) {
  dornak::testing::PrivateBus bus;
  StandInServer server(bus.address(), false);
  notify::platform::DbusNotifier notifier(bus.address());
  notifier.show("Bild gespeichert", "Dornak 2026-03-07 um 09.05.31.png");
  // The same text twice: a notifier that merged repeats or replaced the earlier entry would fail
  // the checks below.
  notifier.show("Bild gespeichert", "Dornak 2026-03-07 um 09.05.31.png");
  // Fatal, since the calls cannot be counted on before the answers are in.
  ASSERT_TRUE(notifier.flush());
  auto calls = server.calls();
  ASSERT_EQ(calls.size(), 2u);
  for (const auto& call : calls) {
    EXPECT_EQ(call.title, "Bild gespeichert");
    EXPECT_EQ(call.body, "Dornak 2026-03-07 um 09.05.31.png");
    EXPECT_EQ(call.app, "Dornak");
    EXPECT_EQ(call.replaces, 0u);  // none replaces another
    EXPECT_EQ(call.desktop_entry, "org.dornak.Dornak");
  }
}

TEST(DbusNotifier, BodyShowsAsWrittenWhetherOrNotTheServerReadsMarkup) {
  const std::string body = "Speichern fehlgeschlagen: <b>a & b</b>";
  struct Case {
    bool markup;
    std::string arrives;
  };
  // With markup the angle brackets and the ampersand arrive as entities, which the server turns
  // back into the written text; without it the same body must arrive untouched, or the entities
  // themselves would show.
  for (const Case& c : {Case{true, "Speichern fehlgeschlagen: &lt;b&gt;a &amp; b&lt;/b&gt;"}, Case{false, body}}) {
    // A new bus for each case, so that the second server can take the same name.
    dornak::testing::PrivateBus bus;
    StandInServer server(bus.address(), c.markup);
    notify::platform::DbusNotifier notifier(bus.address());
    notifier.show("Aufnahme fehlgeschlagen", body);
    ASSERT_TRUE(notifier.flush());
    ASSERT_EQ(server.calls().size(), 1u);
    EXPECT_EQ(server.calls()[0].body, c.arrives);
    EXPECT_EQ(server.calls()[0].title, "Aufnahme fehlgeschlagen");
  }
}

TEST(DbusNotifier, NoServerReturnsAtOnceAndLogsAWarning) {
  dornak::testing::PrivateBus bus;
  LogCapture log;
  notify::platform::DbusNotifier notifier(bus.address());
  auto start = std::chrono::steady_clock::now();
  notifier.show("Titel", "Text");
  // Times show alone; connecting and the failing call happen on the worker.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 50ms);
  ASSERT_TRUE(notifier.flush());
  auto records = log.records();
  // Two calls fail here, the question about capabilities and Notify itself, but the first one
  // fails silently, so one record is expected.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, logging::Level::Warn);
  EXPECT_EQ(records[0].target, "tarnwick_lib::notify::platform");
  // rfind with position 0 matches only at the start, so this tests the prefix and leaves the
  // wording of the bus error open.
  EXPECT_EQ(records[0].message.rfind("Mitteilung fehlgeschlagen: ", 0), 0u) << records[0].message;
}

TEST(DbusNotifier, ServerThatNeverAnswersDoesNotHoldUpTheCaller) {
  dornak::testing::PrivateBus bus;
  StandInServer server(bus.address(), false, false);
  notify::platform::DbusNotifier notifier(bus.address());
  auto start = std::chrono::steady_clock::now();
  notifier.show("Eins", "a");
  notifier.show("Zwei", "b");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 200ms);
  // Both requests went out although neither was answered: none waits for another.
  for (int i = 0; i < 200 && server.calls().size() < 2; ++i) std::this_thread::sleep_for(10ms);
  // The loop above polls for up to 200 × 10 ms = 2 s and stops early once both calls have arrived.
  EXPECT_EQ(server.calls().size(), 2u);
  // Both calls are still open, so pending is 2 when the 50 ms run out.
  EXPECT_FALSE(notifier.flush(50));
}

TEST(DbusNotifier, BusThatCannotBeReachedIsAWarningToo) {
  LogCapture log;
  notify::platform::DbusNotifier notifier("unix:path=/nonexistent/dornak-bus");
  notifier.show("Titel", "Text");
  // Succeeds although nothing was sent: a failed connect finishes the job as well, so flush does
  // not run into its timeout.
  ASSERT_TRUE(notifier.flush());
  auto records = log.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, logging::Level::Warn);
  EXPECT_EQ(records[0].message.rfind("Mitteilung fehlgeschlagen: ", 0), 0u);
}

}  // namespace
