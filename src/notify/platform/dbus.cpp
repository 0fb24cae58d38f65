// org.freedesktop.Notifications over GDBus, on a thread of its own.
#include "notify/platform/dbus.h"

#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "config/identity.h"
#include "core/clock.h"
#include "core/log.h"

namespace dornak::notify::platform {
namespace {

// Hands each notification from the calling thread to a GLib main loop on a worker thread, which
// connects, asks the server about markup and sends Notify without waiting for the reply. The
// pending count ties both sides together: show raises it, a failed connect or the reply lowers it,
// and flush waits for zero. The destructor flushes, stops the loop and joins before it frees
// anything the thread uses. The free functions forward to one process-wide instance, which exists
// only after init.
constexpr std::string_view kLogTarget = logging::target<"notify::platform">;
constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr int kCallTimeoutMs = 10000;

// Needs a non-null error, which stays the caller's to free; the text is copied out. Stripping
// removes the D-Bus error name that GLib puts in front of a remote message.
std::string error_text(GError* error) {
  if (g_dbus_error_is_remote_error(error)) g_dbus_error_strip_remote_error(error);
  return error->message;
}

}  // namespace

std::optional<std::string> session_bus_address() {
  // A variable that is set but empty counts as unset, so the runtime directory is tried next.
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return address;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    std::filesystem::path socket = std::filesystem::path(runtime) / "bus";
    std::error_code ec;
    // The error_code overload makes a missing path read as "no socket" instead of throwing. With
    // XDG_RUNTIME_DIR=/run/user/1000 the result is "unix:path=/run/user/1000/bus".
    if (std::filesystem::is_socket(socket, ec)) return "unix:path=" + socket.string();
  }
  return std::nullopt;
}

// State shared by the callers and the loop thread. The address, context and loop are set before
// the thread starts and stay unchanged while it runs, so they are read without the mutex, which
// guards pending. A null loop means there was no bus.
struct DbusNotifier::Worker {
  std::optional<std::string> address;
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  std::thread thread;

  // Touched on the worker thread only.
  GDBusConnection* connection = nullptr;
  // Empty means "not asked yet", which differs from a server that answered no.
  std::optional<bool> body_markup;

  std::mutex mutex;
  std::condition_variable idle;
  int pending = 0;

  // Holds copies of both texts, because the references given to show may be gone when the loop
  // gets to the job.
  struct Job {
    Worker* worker;
    std::string title;
    std::string body;
  };

  // Has to run exactly once for each show that was counted; a missed call would leave flush
  // waiting until its timeout.
  void done() {
    std::lock_guard lock(mutex);
    --pending;
    idle.notify_all();
  }

  bool connect() {
    if (connection && !g_dbus_connection_is_closed(connection)) return true;
    if (connection) {
      g_object_unref(connection);
      connection = nullptr;
      // The next connection may meet another server, so the old answer about markup must not carry
      // over.
      body_markup.reset();
    }
    GError* error = nullptr;
    // Blocks, but only the worker thread. The message-bus flag makes GIO introduce itself to the
    // bus, which it requires before it routes calls.
    connection = g_dbus_connection_new_for_address_sync(
        address->c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!connection) {
      logging::warn(kLogTarget, "Mitteilung fehlgeschlagen: {}", error_text(error));
      g_error_free(error);
      return false;
    }
    return true;
  }

  // Whether the server reads the body as markup: then the text is escaped so that it shows as
  // written. Asked once per server; a failed question is asked again next time.
  bool uses_markup() {
    if (body_markup) return *body_markup;
    GError* error = nullptr;
    GVariant* reply =
        g_dbus_connection_call_sync(connection, kService, kPath, kService, "GetCapabilities", nullptr,
                                    G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
    if (!reply) {
      // The answer is not stored, and this one body goes out unescaped.
      g_error_free(error);
      return false;
    }
    bool markup = false;
    GVariantIter* caps = nullptr;
    g_variant_get(reply, "(as)", &caps);
    const char* cap = nullptr;
    // "&s" borrows each string from reply, so reply is released only after the loop.
    while (g_variant_iter_loop(caps, "&s", &cap))
      if (std::string_view(cap) == "body-markup") markup = true;
    g_variant_iter_free(caps);
    g_variant_unref(reply);
    body_markup = markup;
    return markup;
  }

  static void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
    auto* worker = static_cast<Worker*>(data);
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply) {
      g_variant_unref(reply);
    } else {
      logging::warn(kLogTarget, "Mitteilung fehlgeschlagen: {}", error_text(error));
      g_error_free(error);
    }
    // Reached for a reply, an error and a timeout alike, so each call that was sent lowers pending
    // once.
    worker->done();
  }

  void post(const Job& job) {
    // No request goes out, so no reply will lower pending; connect has already logged the warning.
    if (!connect()) return done();
    std::string body = job.body;
    if (uses_markup()) {
      // Only the body is escaped; the title is sent as given.
      gchar* escaped = g_markup_escape_text(body.c_str(), static_cast<gssize>(body.size()));
      body = escaped;
      g_free(escaped);
    }
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(config::kIdentifier.data()));
    // replaces_id 0: every notification is an entry of its own. Expiry -1: the server's default.
    GVariant* args = g_variant_new("(susssasa{sv}i)", config::kProductName.data(), 0u, "", job.title.c_str(),
                                   body.c_str(), nullptr, &hints, -1);
    // Returns at once, so several calls can be in flight together. A reply of another type than
    // "(u)" arrives in on_reply as an error.
    g_dbus_connection_call(connection, kService, kPath, kService, "Notify", args, G_VARIANT_TYPE("(u)"),
                           G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &Worker::on_reply, this);
  }

  static gboolean run_job(gpointer data) {
    auto* job = static_cast<Job*>(data);
    job->worker->post(*job);
    // Removes the source after one run; GLib then calls free_job.
    return G_SOURCE_REMOVE;
  }
  static void free_job(gpointer data) { delete static_cast<Job*>(data); }
};

DbusNotifier::DbusNotifier(std::optional<std::string> bus_address) : worker_(std::make_shared<Worker>()) {
  worker_->address = bus_address ? bus_address : session_bus_address();
  if (!worker_->address) return;  // no session: notifications are skipped
  worker_->context = g_main_context_new();
  worker_->loop = g_main_loop_new(worker_->context, FALSE);
  Worker* worker = worker_.get();
  worker_->thread = std::thread([worker] {
    // GIO delivers an asynchronous reply to the context that was the thread's default when the
    // call began. Without this line on_reply would be queued on the global context, which this
    // thread does not run.
    g_main_context_push_thread_default(worker->context);
    g_main_loop_run(worker->loop);
    if (worker->connection) g_object_unref(worker->connection);
    worker->connection = nullptr;
    g_main_context_pop_thread_default(worker->context);
  });
}

DbusNotifier::~DbusNotifier() {
  if (!worker_->loop) return;
  flush(1000);
  g_main_loop_quit(worker_->loop);
  // The thread still uses the loop and the context, so both are released after the join.
  worker_->thread.join();
  g_main_loop_unref(worker_->loop);
  g_main_context_unref(worker_->context);
}

void DbusNotifier::show(const std::string& title, const std::string& body) {
  if (!worker_->loop) return;
  {
    std::lock_guard lock(worker_->mutex);
    // Counted before the job is handed over: otherwise the worker could finish first and take
    // pending below zero, or a flush right after show could miss the job.
    ++worker_->pending;
  }
  auto* job = new Worker::Job{worker_.get(), title, body};
  g_main_context_invoke_full(worker_->context, G_PRIORITY_DEFAULT, &Worker::run_job, job, &Worker::free_job);
}

bool DbusNotifier::flush(int timeout_ms) {
  const Clock& clock = monotonic_clock();
  std::unique_lock lock(worker_->mutex);
  const auto idle = [&] { return worker_->pending == 0; };
  clock.wait_until(worker_->idle, lock, clock.now() + std::chrono::milliseconds(timeout_ms), idle);
  // Evaluated again under the lock, so a timeout returns false unless the last reply has come in
  // by then.
  return idle();
}

namespace {
std::atomic<DbusNotifier*> process_notifier{nullptr};
}

void init() {
  if (process_notifier.load()) return;
  if (!session_bus_address()) logging::info(kLogTarget, "Mitteilungen nur mit einer D-Bus-Sitzung verfügbar");
  // Made once and kept to the end of the process, so that late posts from other threads find it.
  auto* notifier = new DbusNotifier();
  DbusNotifier* expected = nullptr;
  // If two threads get here together, one exchange succeeds and the other thread deletes the
  // notifier it made.
  if (!process_notifier.compare_exchange_strong(expected, notifier)) delete notifier;
}

void show(const std::string& title, const std::string& body) {
  if (auto* notifier = process_notifier.load()) notifier->show(title, body);
}

namespace {

class ProcessNotifier final : public Notifier {
 public:
  // The qualifier is needed: a bare show would name this member and call itself. The pointer is
  // looked up on each call, so this object may be made before init.
  void show(const std::string& title, const std::string& body) override { platform::show(title, body); }
};

}  // namespace

std::shared_ptr<Notifier> notifier() { return std::make_shared<ProcessNotifier>(); }

}  // namespace dornak::notify::platform
