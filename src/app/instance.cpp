// The session-bus name of the running Dornak.
#include "app/instance.h"

#include <gio/gio.h>

#include "config/identity.h"
#include "core/log.h"

namespace dornak::app {

// A friend of Instance, so that these static functions, in the plain C form that GObject calls,
// can reach its private open_. Their data pointer is the Instance that claim passed when
// connecting.
struct InstanceSignals {
  static void open(GApplication*, GFile** files, gint count, gchar*, gpointer data) {
    auto* self = static_cast<Instance*>(data);
    std::vector<std::string> uris;
    for (gint i = 0; i < count; ++i) {
      gchar* uri = g_file_get_uri(files[i]);
      uris.emplace_back(uri);
      g_free(uri);
    }
    // Files that arrive before on_open has set a handler are dropped; calling an empty
    // std::function would throw.
    if (self->open_) self->open_(std::move(uris));
  }
  // A start without files: Dornak stays as it is (it lives in the status bar).
  static void activate(GApplication*, gpointer) {}
};

Instance::Instance() = default;

Instance::~Instance() {
  if (application_ != nullptr) g_object_unref(application_);
}

Instance::Role Instance::claim(const std::optional<std::string>& bus_address, const std::vector<std::string>& uris) {
  // Only the presence of the address counts here; GIO finds the bus itself.
  if (!bus_address) {
    logging::info(logging::kAppTarget, "Keine D-Bus-Sitzung: diese Instanz läuft ohne Abgleich mit anderen");
    return Role::Alone;
  }
  const std::string id(config::kIdentifier);
  application_ = g_application_new(id.c_str(), G_APPLICATION_HANDLES_OPEN);
  // Connected before registering, so that no request from a later start finds the handlers
  // missing.
  g_signal_connect(application_, "open", G_CALLBACK(InstanceSignals::open), this);
  g_signal_connect(application_, "activate", G_CALLBACK(InstanceSignals::activate), this);
  GError* error = nullptr;
  if (!g_application_register(application_, nullptr, &error)) {
    logging::warn(logging::kAppTarget, "Anmeldung an der D-Bus-Sitzung fehlgeschlagen: {}", error->message);
    g_error_free(error);
    // Back to null, so that the destructor has nothing to release.
    g_clear_object(&application_);
    return Role::Alone;
  }
  if (!g_application_get_is_remote(application_)) {
    // Registered without a bus connection (GLib found none): no name is held.
    return g_application_get_dbus_connection(application_) != nullptr ? Role::Primary : Role::Alone;
  }
  if (uris.empty()) {
    g_application_activate(application_);
  } else {
    std::vector<GFile*> files;
    for (const std::string& uri : uris) files.push_back(g_file_new_for_uri(uri.c_str()));
    g_application_open(application_, files.data(), static_cast<gint>(files.size()), "");
    for (GFile* file : files) g_object_unref(file);
  }
  // The request may still be queued, and this process ends soon after; without waiting until it is
  // written, the files could be lost.
  if (GDBusConnection* connection = g_application_get_dbus_connection(application_)) {
    g_dbus_connection_flush_sync(connection, nullptr, nullptr);
  }
  return Role::HandedOver;
}

// Skips argv[0], the program. Bild.png given in /home/anna becomes the URI of /home/anna/Bild.png;
// it has to be absolute because the running instance may have another current folder.
std::vector<std::string> argument_uris(int argc, char** argv) {
  std::vector<std::string> uris;
  for (int i = 1; i < argc; ++i) {
    GFile* file = g_file_new_for_commandline_arg(argv[i]);
    gchar* uri = g_file_get_uri(file);
    uris.emplace_back(uri);
    g_free(uri);
    g_object_unref(file);
  }
  return uris;
}

}  // namespace dornak::app
