// The StatusNotifierItem and its dbusmenu on GDBus, and the registration with the watcher.
#include "shell/status_notifier.h"

#include <gdk/gdk.h>
#include <gio/gio.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/log.h"
#include "shell/gtk_shell.h"

namespace dornak::shell {
namespace {

// Puts one tray item and its flat menu on the session bus and answers what panels ask about them.
// StatusNotifier::start exports two objects with the same callbacks, claims a bus name and watches
// for the watcher; the watcher's appearance triggers the registration, whose reply sets
// registered_. Property reads and method calls come in through Callbacks, which passes them to the
// member functions, and these build their answers from the current menu_, label_ and icon.
// set_menu and set_label change that state first and then emit a signal, so a panel that asks
// again gets the new values. A menu click travels back through method to the activated_ callback.
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
// The longest running time that the label shows, so that the panel keeps the label's width.
constexpr const char* kLabelGuide = "● 00:00";

// GDBus checks calls and property reads against this XML before they reach the callbacks, so its
// signatures must match the format strings further down. The order of the two interfaces matters
// too: start picks the item as interfaces[0] and the menu as interfaces[1].
constexpr const char* kIntrospection = R"XML(
<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <property name="XAyatanaLabel" type="s" access="read"/>
    <property name="XAyatanaLabelGuide" type="s" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
    <signal name="XAyatanaNewLabel"><arg name="label" type="s"/><arg name="guide" type="s"/></signal>
  </interface>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/><arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/><arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/><arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/><arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/><arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/><arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/><arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/><arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/><arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/><arg name="removedProps" type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated"><arg name="revision" type="u"/><arg name="parent" type="i"/></signal>
    <signal name="ItemActivationRequested"><arg name="id" type="i"/><arg name="timestamp" type="u"/></signal>
  </interface>
</node>)XML";

// Parsed on the first call and then kept for the life of the process, so that every notifier
// shares one description.
GDBusNodeInfo* introspection() {
  static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  return info;
}

// The modifiers and the key of a shortcut, as dbusmenu names them ("Control", "Shift", "1").
GVariant* shortcut_of(const Shortcut& shortcut) {
  // dbusmenu wants a list of key presses, each a list of names, hence the array of arrays. There
  // is a single press here, modifiers first and the key last: Control, Shift and the keysym of "1"
  // give [["Control", "Shift", "1"]].
  GVariantBuilder keys;
  g_variant_builder_init(&keys, G_VARIANT_TYPE("as"));
  if (shortcut.control) g_variant_builder_add(&keys, "s", "Control");
  if (shortcut.alt) g_variant_builder_add(&keys, "s", "Alt");
  if (shortcut.shift) g_variant_builder_add(&keys, "s", "Shift");
  if (shortcut.super) g_variant_builder_add(&keys, "s", "Super");
  const char* name = gdk_keyval_name(shortcut.keysym);
  // gdk_keyval_name gives null for a keysym it doesn't know, and a GVariant string may not be
  // null.
  g_variant_builder_add(&keys, "s", name != nullptr ? name : "");
  GVariantBuilder all;
  g_variant_builder_init(&all, G_VARIANT_TYPE("aas"));
  g_variant_builder_add_value(&all, g_variant_builder_end(&keys));
  return g_variant_builder_end(&all);
}

// Also takes a null error, for which g_error_matches is false, so a call that succeeded counts as
// not cancelled.
bool cancelled(const GError* error) { return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED); }

}  // namespace

// The GDBus callbacks, as friends of the notifier.
struct StatusNotifier::Callbacks {
  // `data` is the notifier that start passed when it registered the objects. Both objects share
  // this function, so the interface name goes along to tell them apart.
  static void method(GDBusConnection*, const gchar*, const gchar*, const gchar* interface, const gchar* name,
                     GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    static_cast<StatusNotifier*>(data)->method(interface, name, parameters, invocation);
  }
  // The two interfaces both have a property called Status with different values, so the interface
  // has to be checked before the name.
  static GVariant* property(GDBusConnection*, const gchar*, const gchar*, const gchar* interface, const gchar* name,
                            GError**, gpointer data) {
    auto* self = static_cast<StatusNotifier*>(data);
    return g_strcmp0(interface, kItemInterface) == 0 ? self->item_property(name) : self->menu_property(name);
  }
  // Runs each time the name gains an owner, not just the first time; this is how a restarted panel
  // gets the item again.
  static void watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
    static_cast<StatusNotifier*>(data)->register_with_watcher();
  }
  // GDBus also calls this soon after the watch starts if nobody owns the name, so the warning
  // appears even when no panel has run yet.
  static void watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
    auto* self = static_cast<StatusNotifier*>(data);
    // The new watcher knows nothing of this item, so the flag stays false until its own reply
    // arrives.
    self->registered_ = false;
    // Said once: a panel that comes later takes the item without a word.
    if (!self->warned_) {
      self->warned_ = true;
      logging::warn(kLogTarget, "{}", kNoTrayHostText);
    }
  }
  // Completes the call made by register_with_watcher. The finish function returns either a reply
  // or an error; the reply carries nothing of use and is just released.
  static void registered(GObject* source, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply != nullptr) g_variant_unref(reply);
    // Cancelled: the notifier is gone and `data` with it.
    if (cancelled(error)) {
      g_error_free(error);
      return;
    }
    // Only now may `data` be used: the cancelled case above has to be ruled out before the pointer
    // is followed.
    auto* self = static_cast<StatusNotifier*>(data);
    if (error != nullptr) {
      logging::warn(kLogTarget, "Statussymbol nicht angemeldet: {}", error->message);
      g_error_free(error);
      return;
    }
    self->registered_ = true;
  }
};

// Only stores the options and converts the icon; nothing reaches the bus before start. The icon
// comes as R G B A bytes and is kept as A R G B, so the pixel 10, 20, 30, 255 becomes 255, 10, 20,
// 30.
StatusNotifier::StatusNotifier(const StatusItemOptions& options, Activated activated)
    : id_(options.id),
      tooltip_(options.tooltip),
      icon_width_(options.icon_width),
      icon_height_(options.icon_height),
      menu_(options.menu),
      activated_(std::move(activated)) {
  icon_argb_.reserve(options.icon_rgba.size());
  // The bound i + 3 keeps the four reads inside the buffer and drops an incomplete last pixel: of
  // 6 bytes the first 4 are converted, and at i = 4 the test 7 < 6 ends the loop.
  for (std::size_t i = 0; i + 3 < options.icon_rgba.size(); i += 4) {
    icon_argb_.insert(icon_argb_.end(), {options.icon_rgba[i + 3], options.icon_rgba[i], options.icon_rgba[i + 1],
                                         options.icon_rgba[i + 2]});
  }
}

// Each handle is checked against its unset value, so a start that failed halfway, or never ran, is
// undone just as well. The bus reference goes last, because unregistering the objects still needs
// it.
StatusNotifier::~StatusNotifier() {
  if (cancellable_ != nullptr) {
    // Makes a registration still under way finish as cancelled, which tells Callbacks::registered
    // to leave its pointer to this notifier alone.
    g_cancellable_cancel(cancellable_);
    g_object_unref(cancellable_);
  }
  if (watch_ != 0) g_bus_unwatch_name(watch_);
  if (owned_name_ != 0) g_bus_unown_name(owned_name_);
  if (bus_ != nullptr) {
    if (item_object_ != 0) g_dbus_connection_unregister_object(bus_, item_object_);
    if (menu_object_ != 0) g_dbus_connection_unregister_object(bus_, menu_object_);
    g_object_unref(bus_);
  }
}

// Connects, exports both objects, claims the name and then watches, in that order, so that the
// objects are there when a panel hears of the name. Success means that the item is on the bus, not
// that a panel took it; registered() tells that later. After a failure, whatever was set up stays
// until the destructor releases it.
Result<void> StatusNotifier::start() {
  GError* error = nullptr;
  bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus_ == nullptr) {
    std::string text = error != nullptr ? error->message : "unbekannter Fehler";
    g_clear_error(&error);
    return fail(fmt::format("Statussymbol: keine Sitzungsverbindung: {}", text));
  }
  static const GDBusInterfaceVTable vtable{&Callbacks::method, &Callbacks::property, nullptr, {}};
  GDBusNodeInfo* info = introspection();
  // The notifier itself is the callback data, as a plain pointer, so the objects must be
  // unregistered before it goes; the destructor does that.
  item_object_ =
      g_dbus_connection_register_object(bus_, kItemPath, info->interfaces[0], &vtable, this, nullptr, &error);
  if (item_object_ != 0) {
    menu_object_ =
        g_dbus_connection_register_object(bus_, kMenuPath, info->interfaces[1], &vtable, this, nullptr, &error);
  }
  // One test covers both registrations: if the item fails, the menu isn't tried and its id stays
  // 0.
  if (menu_object_ == 0) {
    std::string text = error != nullptr ? error->message : "unbekannter Fehler";
    g_clear_error(&error);
    return fail(fmt::format("Statussymbol konnte nicht erstellt werden: {}", text));
  }
  // Shared by all notifiers of the process, so that a second one gets a name of its own. With
  // process id 4321 the first is org.kde.StatusNotifierItem-4321-1 and the next ends in -2.
  static unsigned counter = 0;
  bus_name_ = fmt::format("org.kde.StatusNotifierItem-{}-{}", getpid(), ++counter);
  owned_name_ = g_bus_own_name_on_connection(bus_, bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr,
                                             nullptr, nullptr);
  // Has to exist before the watch starts, since register_with_watcher hands it to its call.
  cancellable_ = g_cancellable_new();
  // The watcher's appearance registers the item: at once when a panel runs, else when one comes.
  watch_ = g_bus_watch_name_on_connection(bus_, std::string(kWatcherName).c_str(), G_BUS_NAME_WATCHER_FLAGS_NONE,
                                          &Callbacks::watcher_appeared, &Callbacks::watcher_vanished, this, nullptr);
  return {};
}

// Doesn't wait for the answer: registered_ changes only when the reply reaches
// Callbacks::registered. The watcher gets the bus name alone, and the panel finds the item there
// under its standard path.
void StatusNotifier::register_with_watcher() {
  // The name is asked for before this call on the same connection, so the bus knows it by then.
  g_dbus_connection_call(bus_, std::string(kWatcherName).c_str(), "/StatusNotifierWatcher",
                         std::string(kWatcherName).c_str(), "RegisterStatusNotifierItem",
                         g_variant_new("(s)", bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, cancellable_,
                         &Callbacks::registered, this);
}

// Item ids are positions in menu_, so a new menu gives the old ids a new meaning. The raised
// revision and the signal for parent 0, the root, tell the panel to fetch the whole layout again.
// Before start the signal is dropped, but the menu is kept and served later.
void StatusNotifier::set_menu(std::vector<MenuItem> menu) {
  menu_ = std::move(menu);
  ++revision_;
  emit(kMenuPath, kMenuInterface, "LayoutUpdated", g_variant_new("(ui)", revision_, 0));
}

// No label is stored as an empty string. The guide is then sent empty as well, so that the panel
// doesn't hold space for a text that isn't there.
void StatusNotifier::set_label(const std::optional<std::string>& label) {
  label_ = label.value_or("");
  emit(kItemPath, kItemInterface, "XAyatanaNewLabel", g_variant_new("(ss)", label_.c_str(), label ? kLabelGuide : ""));
}

// Takes over `parameters`, which callers pass as a fresh floating GVariant. The null destination
// makes the signal a broadcast to whoever listens.
void StatusNotifier::emit(const char* path, const char* interface, const char* signal, GVariant* parameters) {
  if (bus_ == nullptr) {
    // Without a connection nobody consumes the floating value; sinking the reference and dropping
    // it frees it.
    g_variant_unref(g_variant_ref_sink(parameters));
    return;
  }
  g_dbus_connection_emit_signal(bus_, nullptr, path, interface, signal, parameters, nullptr);
}

// Returns a new value that the caller takes over. Each property that the XML declares for the item
// has a branch here, so one added there needs one here too.
GVariant* StatusNotifier::item_property(const char* name) const {
  const std::string_view n(name);
  if (n == "Category") return g_variant_new_string("ApplicationStatus");
  if (n == "Id") return g_variant_new_string(id_.c_str());
  if (n == "Title") return g_variant_new_string(tooltip_.c_str());
  if (n == "Status") return g_variant_new_string("Active");
  if (n == "WindowId") return g_variant_new_int32(0);
  // With the names left empty, the pixels in IconPixmap are the only icon on offer.
  if (n == "IconName" || n == "OverlayIconName" || n == "AttentionIconName") return g_variant_new_string("");
  if (n == "ItemIsMenu") return g_variant_new_boolean(TRUE);
  if (n == "Menu") return g_variant_new_object_path(kMenuPath);
  if (n == "XAyatanaLabel") return g_variant_new_string(label_.c_str());
  // Follows the same rule as the signal in set_label, so a panel that reads the property and one
  // that hears the signal agree.
  if (n == "XAyatanaLabelGuide") return g_variant_new_string(label_.empty() ? "" : kLabelGuide);
  // IconPixmap and ToolTip both carry this list, so it is built once for either. Without an icon
  // it stays an empty array, which is still a valid value of the type.
  GVariantBuilder pixmaps;
  g_variant_builder_init(&pixmaps, G_VARIANT_TYPE("a(iiay)"));
  if (!icon_argb_.empty()) {
    // One picture as width, height and bytes, at four bytes a pixel: 22 by 22 makes 1936 bytes.
    // The array copies the bytes, so the value doesn't depend on icon_argb_ afterwards.
    g_variant_builder_add(&pixmaps, "(ii@ay)", icon_width_, icon_height_,
                          g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, icon_argb_.data(), icon_argb_.size(), 1));
  }
  if (n == "IconPixmap") return g_variant_builder_end(&pixmaps);
  if (n == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", g_variant_builder_end(&pixmaps), tooltip_.c_str(), "");
  // Ending a builder releases what it holds; this path never ends it, so it must be cleared.
  g_variant_builder_clear(&pixmaps);
  return nullptr;
}

GVariant* StatusNotifier::menu_property(const char* name) const {
  const std::string_view n(name);
  if (n == "Version") return g_variant_new_uint32(3);
  if (n == "TextDirection") return g_variant_new_string("ltr");
  if (n == "Status") return g_variant_new_string("normal");
  if (n == "IconThemePath") return g_variant_new_strv(nullptr, 0);
  return nullptr;
}

// Item `index` of the menu (its id is index + 1; the root is 0) with its properties.
GVariant* StatusNotifier::entry(std::size_t index) const {
  // The index isn't checked here: callers turn an id into an index only after testing it against 1
  // and menu_.size().
  const MenuItem& item = menu_[index];
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  // A separator carries its type and nothing else; label, state and shortcut apply to the other
  // kinds.
  if (item.kind == MenuItem::Kind::Separator) {
    g_variant_builder_add(&props, "{sv}", "type", g_variant_new_string("separator"));
  } else {
    g_variant_builder_add(&props, "{sv}", "label", g_variant_new_string(item.label.c_str()));
    // Sent only when false, because dbusmenu takes a missing "enabled" as true. A keysym of 0
    // likewise leaves out the shortcut below.
    if (!item.enabled) g_variant_builder_add(&props, "{sv}", "enabled", g_variant_new_boolean(FALSE));
    if (item.shortcut && item.shortcut->keysym != 0) {
      g_variant_builder_add(&props, "{sv}", "shortcut", shortcut_of(*item.shortcut));
    }
  }
  // The triple is id, properties and children. The children are always empty as the menu has one
  // level; index 2 goes out as id 3.
  return g_variant_new("(i@a{sv}@av)", static_cast<gint32>(index + 1), g_variant_builder_end(&props),
                       g_variant_new_array(G_VARIANT_TYPE_VARIANT, nullptr, 0));
}

// Builds the full answer to GetLayout: the revision, then root 0 with the entries as its children
// in menu order. Each child is wrapped in a variant, as the type "av" asks. An empty menu gives a
// root without children.
GVariant* StatusNotifier::layout() const {
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  for (std::size_t i = 0; i < menu_.size(); ++i) g_variant_builder_add(&children, "v", entry(i));
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&props, "{sv}", "children-display", g_variant_new_string("submenu"));
  return g_variant_new("(u(i@a{sv}@av))", revision_, 0, g_variant_builder_end(&props),
                       g_variant_builder_end(&children));
}

// Every branch answers the invocation once and returns, which a new branch must do too, or the
// caller waits until its timeout. The arguments already have the types from the XML, so unpacking
// them needs no checks; ids do need a range check, as a panel may still use those of an earlier
// menu.
void StatusNotifier::method(const char* interface, const char* name, GVariant* parameters,
                            GDBusMethodInvocation* invocation) {
  const std::string_view n(name);
  if (g_strcmp0(interface, kItemInterface) == 0) {
    // A click on the icon itself: the panel shows the menu (ItemIsMenu), nothing else happens.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    return;
  }
  if (n == "GetLayout") {
    gint32 parent = 0;
    g_variant_get_child(parameters, 0, "i", &parent);
    // With three items, parent 0 gives the whole menu, 1 to 3 give that single entry, and 4 or -1
    // give the error.
    if (parent == 0) {
      g_dbus_method_invocation_return_value(invocation, layout());
    } else if (parent > 0 && static_cast<std::size_t>(parent) <= menu_.size()) {
      g_dbus_method_invocation_return_value(invocation,
                                            g_variant_new("(u@(ia{sv}av))", revision_, entry(std::size_t(parent) - 1)));
    } else {
      g_dbus_method_invocation_return_dbus_error(invocation, "com.canonical.dbusmenu.Error.UnknownId",
                                                 "Unbekannter Menüeintrag");
    }
    return;
  }
  if (n == "GetGroupProperties") {
    GVariantIter* ids = nullptr;
    // The null skips the list of wanted property names: the answer carries all the properties an
    // entry has.
    g_variant_get(parameters, "(aias)", &ids, nullptr);
    GVariantBuilder out;
    g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
    gint32 id = 0;
    while (g_variant_iter_next(ids, "i", &id)) {
      // Ids outside the menu are left out of the answer and don't fail the whole request.
      if (id < 1 || static_cast<std::size_t>(id) > menu_.size()) continue;
      GVariant* one = entry(std::size_t(id) - 1);
      // The child comes with its own reference, and adding it to the builder takes another, so
      // both it and the entry are released in each round. The entry is still floating, hence the
      // sink before its unref.
      GVariant* props = g_variant_get_child_value(one, 1);
      g_variant_builder_add(&out, "(i@a{sv})", id, props);
      g_variant_unref(props);
      g_variant_unref(g_variant_ref_sink(one));
    }
    g_variant_iter_free(ids);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&out)));
    return;
  }
  if (n == "GetProperty") {
    gint32 id = 0;
    const gchar* property = nullptr;
    // "&s" borrows the string from `parameters`, so it isn't freed here.
    g_variant_get(parameters, "(i&s)", &id, &property);
    GVariant* value = nullptr;
    if (id >= 1 && static_cast<std::size_t>(id) <= menu_.size()) {
      GVariant* one = g_variant_ref_sink(entry(std::size_t(id) - 1));
      GVariant* props = g_variant_get_child_value(one, 1);
      // Returns the value already taken out of its variant, with a reference that belongs to this
      // function, or null if the entry lacks the property.
      value = g_variant_lookup_value(props, property, nullptr);
      g_variant_unref(props);
      g_variant_unref(one);
    }
    if (value == nullptr) {
      g_dbus_method_invocation_return_dbus_error(invocation, "com.canonical.dbusmenu.Error.UnknownId",
                                                 "Unbekannter Menüeintrag");
      return;
    }
    // Packing takes its own reference, since the value isn't floating; the one from the lookup is
    // dropped after it.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
    g_variant_unref(value);
    return;
  }
  if (n == "Event" || n == "EventGroup") {
    // Clicks to run once the panel has its answer: what they start may take a while.
    std::vector<gint32> clicks;
    std::vector<gint32> unknown;
    // Sorts one event: ids outside the menu are noted, clicks are collected, and other events on
    // known items are ignored. With three items, "clicked" on 2, "clicked" on 9 and "hovered" on 1
    // leave 2 in `clicks` and 9 in `unknown`.
    const auto take = [&](gint32 id, const char* event) {
      if (id < 1 || static_cast<std::size_t>(id) > menu_.size()) {
        unknown.push_back(id);
      } else if (g_strcmp0(event, "clicked") == 0) {
        clicks.push_back(id);
      }
    };
    if (n == "Event") {
      gint32 id = 0;
      const gchar* event = nullptr;
      // The nulls skip the event's data and timestamp, which play no part here.
      g_variant_get(parameters, "(i&svu)", &id, &event, nullptr, nullptr);
      take(id, event);
      g_dbus_method_invocation_return_value(invocation, nullptr);
    } else {
      GVariantIter* events = nullptr;
      g_variant_get(parameters, "(a(isvu))", &events);
      gint32 id = 0;
      const gchar* event = nullptr;
      while (g_variant_iter_next(events, "(i&svu)", &id, &event, nullptr, nullptr)) take(id, event);
      g_variant_iter_free(events);
      // The unknown ids go back as idErrors, an empty array if all were known. Event has no such
      // output, so there they go unreported.
      g_dbus_method_invocation_return_value(
          invocation, g_variant_new("(@ai)", g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, unknown.data(),
                                                                       unknown.size(), sizeof(gint32))));
    }
    for (const gint32 id : clicks) {
      // A copy: what the click does may replace the menu.
      const MenuItem item = menu_[std::size_t(id) - 1];
      // An empty std::function throws when called, so a notifier made without a callback skips the
      // click.
      if (activated_) activated_(item);
    }
    return;
  }
  if (n == "AboutToShow") {
    // False means that the panel needn't fetch the menu again before opening it: set_menu has
    // already announced each change. AboutToShowGroup says the same with two empty lists.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
    return;
  }
  if (n == "AboutToShowGroup") {
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                                  g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
    return;
  }
  // Each dbusmenu method in the XML has its branch above, so this answers only for one declared
  // there without a branch here.
  g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", name);
}

}  // namespace dornak::shell
