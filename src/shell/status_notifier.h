// The status-bar item on the session bus, owned here: a StatusNotifierItem with its menu exported
// as com.canonical.dbusmenu, registered with the panel's StatusNotifierWatcher whenever one is on
// the bus. A panel that starts after the program, or starts again, gets the item then.
//
// Main thread only: the bus calls it answers run in the main loop.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "shell/shell.h"

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GDBusMethodInvocation GDBusMethodInvocation;
typedef struct _GVariant GVariant;
typedef struct _GCancellable GCancellable;

namespace dornak::shell {

inline constexpr std::string_view kWatcherName = "org.kde.StatusNotifierWatcher";
inline constexpr std::string_view kNoTrayHostText =
    "Kein Infobereich für das Statussymbol gefunden; Dornak läuft mit seinen Tastenkürzeln weiter";

class StatusNotifier {
 public:
  // `activated` gets an own or standard item of the menu that the panel clicked.
  using Activated = std::function<void(const MenuItem& item)>;

  StatusNotifier(const StatusItemOptions& options, Activated activated);
  ~StatusNotifier();
  StatusNotifier(const StatusNotifier&) = delete;
  StatusNotifier& operator=(const StatusNotifier&) = delete;

  // Puts the item on the session bus and starts watching for the panel's watcher.
  Result<void> start();

  void set_menu(std::vector<MenuItem> menu);
  // The text beside the icon (the running time of a recording); none for the icon alone.
  void set_label(const std::optional<std::string>& label);

  // Whether the watcher on the bus now took the item.
  bool registered() const { return registered_; }

 private:
  struct Callbacks;

  void register_with_watcher();
  void method(const char* interface, const char* name, GVariant* parameters, GDBusMethodInvocation* invocation);
  GVariant* item_property(const char* name) const;
  GVariant* menu_property(const char* name) const;
  GVariant* layout() const;
  GVariant* entry(std::size_t index) const;
  void emit(const char* path, const char* interface, const char* signal, GVariant* parameters);

  std::string id_;
  std::string tooltip_;
  std::vector<std::uint8_t> icon_argb_;  // A R G B bytes, as the protocol wants them
  int icon_width_ = 0;
  int icon_height_ = 0;
  std::vector<MenuItem> menu_;
  std::uint32_t revision_ = 1;
  std::string label_;
  Activated activated_;

  GDBusConnection* bus_ = nullptr;
  std::string bus_name_;
  unsigned item_object_ = 0;
  unsigned menu_object_ = 0;
  unsigned owned_name_ = 0;
  unsigned watch_ = 0;
  GCancellable* cancellable_ = nullptr;
  bool registered_ = false;
  bool warned_ = false;
};

}  // namespace dornak::shell
