// The status-bar item of the running program, seen the way a panel sees it: this test is the
// StatusNotifierWatcher of the session bus, reads the item's exported menu over D-Bus and clicks
// its items. Without a watcher the program warns once and keeps running; a panel that comes
// later, or starts again, gets the item.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/scratch.h"

namespace {

// Plays the panel's side of the status-bar protocol against the real program, started as a child
// process. Watcher owns the well-known bus name and collects registrations; Program runs the
// executable with its own home folder and reads its log and exit status; the helper functions
// fetch properties, read the exported menu and send clicks. Watcher's callbacks run on the default
// main context, so registrations arrive only while spin_until turns it. The tests need a session
// bus on which no other panel is present, and an X display for the window search.
struct Registration {
  std::string sender;
  std::string path;
};

// A panel's registry on the session bus: it records what registers.
class Watcher {
 public:
  Watcher() {
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    const std::string xml = dornak::testing::source_file("tests/support/status-notifier-watcher.xml");
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml.c_str(), nullptr);
    static const GDBusInterfaceVTable vtable{&Watcher::method, &Watcher::property, nullptr, {}};
    // Passes this as user data to both callbacks. The object is exported before the name is
    // requested, so whoever sees the name appear finds the object already there.
    object_ = g_dbus_connection_register_object(bus_, "/StatusNotifierWatcher", info->interfaces[0], &vtable, this,
                                                nullptr, nullptr);
    // The registration keeps its own reference to the interface description, so the parsed tree
    // can be let go here.
    g_dbus_node_info_unref(info);
    owner_ = g_bus_own_name_on_connection(bus_, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE, nullptr,
                                          nullptr, nullptr, nullptr);
  }
  ~Watcher() {
    // Undoes the constructor in reverse: the name goes first, so that no client is led to an
    // object that has already been removed.
    g_bus_unown_name(owner_);
    g_dbus_connection_unregister_object(bus_, object_);
    g_object_unref(bus_);
  }
  GDBusConnection* bus() const { return bus_; }
  std::vector<Registration> items;

 private:
  static void method(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* name,
                     GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<Watcher*>(data);
    const gchar* arg = nullptr;
    // Assumes a single string argument for every method of the interface. The pointer borrows from
    // parameters and is copied into the Registration below.
    g_variant_get(parameters, "(&s)", &arg);
    if (g_strcmp0(name, "RegisterStatusNotifierItem") == 0) {
      // The item names its object path (or its bus name, then the path is the default one).
      const bool is_path = arg[0] == '/';
      // An argument starting with "/" is a path, and the caller's unique name is the address:
      // sender ":1.42" with "/Item" is stored as those two. Otherwise the argument is the address
      // itself, paired with the default path.
      self->items.push_back({is_path ? sender : arg, is_path ? arg : "/StatusNotifierItem"});
    }
    // Every method gets an empty reply, also those that record nothing; without one the caller
    // would wait for its timeout.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
  static GVariant* property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                            gpointer data) {
    auto* self = static_cast<Watcher*>(data);
    // Claims that a panel is present to display items, so a program that asks sees a complete
    // tray.
    if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
    if (g_strcmp0(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
    // Any other property is answered with the list of items, each as address and path joined, such
    // as ":1.42/StatusNotifierItem".
    for (const auto& item : self->items) g_variant_builder_add(&list, "s", (item.sender + item.path).c_str());
    return g_variant_builder_end(&list);
  }

  GDBusConnection* bus_ = nullptr;
  guint owner_ = 0;
  guint object_ = 0;
};

// Polls a condition about every 5 ms and runs the main context in between. The condition is tested
// before the deadline, so one that already holds succeeds even with a timeout of 0. A condition
// that never holds makes this a plain pause during which bus calls are still served. Time spent
// inside the condition isn't cut short, so a slow one can overrun the timeout.
bool spin_until(const std::function<bool()>& ready, int timeout_ms) {
  const gint64 end = g_get_monotonic_time() + timeout_ms * 1000LL;
  while (!ready()) {
    if (g_get_monotonic_time() > end) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(5000);
  }
  return true;
}

// The program in folders of its own.
class Program {
 public:
  Program() {
    // The members are initialised before this body runs, so the child's copy already knows the
    // home folder.
    pid_ = fork();
    if (pid_ == 0) {
      // Set in the child only; the test's own environment stays as it is. All folders lie below
      // the scratch directory, so neither the user's settings nor an earlier run can influence the
      // result.
      setenv("HOME", home_.c_str(), 1);
      setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
      setenv("XDG_STATE_HOME", (home_ / "state").c_str(), 1);
      setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
      execl(DORNAK_PROGRAM, DORNAK_PROGRAM, nullptr);
      // Reached only when the program could not be started. _exit skips the exit handlers copied
      // from the test process, and 127 then shows up in wait_exit.
      _exit(127);
    }
  }
  ~Program() {
    // A process that has been waited for must not be signalled, since its number may belong to
    // another one by now. The wait after the kill makes sure it is gone before the scratch
    // directory member is destroyed.
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  // The exit status once it ended within the time, else none.
  std::optional<int> wait_exit(int timeout_ms) {
    int status = 0;
    // With WNOHANG the wait returns 0 while the program runs, and its id exactly once when it has
    // ended. A further call after that finds nothing to collect and returns none once its time is
    // up.
    const bool ended = spin_until([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, timeout_ms);
    if (!ended) return std::nullopt;
    exited_ = true;
    // Death by a signal is mapped the way shells do it: SIGKILL, 9, gives 137, which can't be
    // mistaken for a clean 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  std::string log() const { return dornak::testing::read_file(home_ / "state" / "org.dornak.Dornak" / "Dornak.log"); }

 private:
  dornak::testing::ScratchDir scratch_{"dornak-tray"};
  std::filesystem::path home_ = scratch_.path();
  pid_t pid_ = -1;
  bool exited_ = false;
};

// Makes a blocking call of at most 5 seconds. It takes over args when they are floating, as fresh
// g_variant_new values are, and the caller has to unref the reply. A failure is recorded against
// the test without ending it and returns null, so callers check for that. The main context doesn't
// run meanwhile, so Watcher answers nothing until the call is over.
GVariant* call(GDBusConnection* bus, const Registration& item, const char* path, const char* interface,
               const char* method, GVariant* args) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, item.sender.c_str(), path, interface, method, args, nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  EXPECT_NE(reply, nullptr) << method << ": " << (error ? error->message : "");
  g_clear_error(&error);
  return reply;
}

std::string string_property(GDBusConnection* bus, const Registration& item, const char* name) {
  GVariant* reply = call(bus, item, item.path.c_str(), "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
  if (reply == nullptr) return {};
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  // Both types are accepted because "Title" is a string and "Menu" an object path. Any other type
  // gives an empty string. The text is copied before the variant that owns it is released.
  std::string out =
      g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)
          ? g_variant_get_string(value, nullptr)
          : "";
  g_variant_unref(value);
  g_variant_unref(reply);
  return out;
}

struct Entry {
  int id = 0;
  std::string label;  // "-" for a separator
  std::string shortcut;
};

// The top level of the exported menu, in order.
std::vector<Entry> exported_menu(GDBusConnection* bus, const Registration& item, const std::string& menu_path) {
  std::vector<Entry> out;
  // Asks from the root, id 0, for all levels, -1; an empty list of names stands for all
  // properties.
  GVariant* reply = call(bus, item, menu_path.c_str(), "com.canonical.dbusmenu", "GetLayout",
                         g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  if (reply == nullptr) return out;
  guint revision = 0;
  GVariant* root = nullptr;
  g_variant_get(reply, "(u@(ia{sv}av))", &revision, &root);
  // The root is an (id, properties, children) triple, so index 2 holds the entries.
  GVariant* children = g_variant_get_child_value(root, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    // Each child is wrapped in a variant of its own, which has to be opened before its triple can
    // be read.
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    Entry entry;
    GVariant* props = nullptr;
    g_variant_get(child, "(i@a{sv}av)", &entry.id, &props, nullptr);
    // Both strings borrow from props, which is therefore released only after they have been copied
    // into the entry.
    const gchar* type = nullptr;
    const gchar* label = nullptr;
    // Separators are told by their type property and noted as "-". An entry with neither this type
    // nor a label keeps an empty one, which the comparison of labels would reveal.
    if (g_variant_lookup(props, "type", "&s", &type) && g_strcmp0(type, "separator") == 0) {
      entry.label = "-";
    } else if (g_variant_lookup(props, "label", "&s", &label)) {
      entry.label = label;
    }
    if (GVariant* keys = g_variant_lookup_value(props, "shortcut", G_VARIANT_TYPE("aas"))) {
      for (gsize k = 0; k < g_variant_n_children(keys); ++k) {
        GVariant* combo = g_variant_get_child_value(keys, k);
        gsize n = 0;
        const gchar** parts = g_variant_get_strv(combo, &n);
        // Joins the keys of a combination with plus signs: "Control", "Shift", "1" become
        // "Control+Shift+1".
        for (gsize p = 0; p < n; ++p) entry.shortcut += (p > 0 ? "+" : "") + std::string(parts[p]);
        // Frees the array alone; the strings in it belong to combo, which is released next.
        g_free(parts);
        g_variant_unref(combo);
      }
      g_variant_unref(keys);
    }
    out.push_back(entry);
    g_variant_unref(props);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(root);
  g_variant_unref(reply);
  return out;
}

// The id must come from a layout read from the same item, as the program assigns it. A reply only
// shows that the event was accepted; the tests look for the effect separately.
void click(GDBusConnection* bus, const Registration& item, const std::string& menu_path, int id) {
  GVariant* reply = call(bus, item, menu_path.c_str(), "com.canonical.dbusmenu", "Event",
                         g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
  if (reply != nullptr) g_variant_unref(reply);
}

// The search succeeds only for a visible window whose whole title matches, as the pattern is
// anchored at both ends. The title becomes part of a quoted regular expression, so it should be
// plain words.
bool window_shown(const std::string& title) {
  return std::system(fmt::format("xdotool search --onlyvisible --name '^{}$' >/dev/null 2>&1", title).c_str()) == 0;
}

TEST(TrayProgram, ThePanelSeesTheMenuAndItsClicksRunActionsAndQuit) {
  Watcher watcher;
  spin_until([] { return false; }, 500);  // the name is taken in the loop
  Program program;
  ASSERT_TRUE(spin_until([&] { return !watcher.items.empty(); }, 30000)) << "no item registered\n" << program.log();
  // A copy, because later spinning may append to the list and move its elements.
  const Registration item = watcher.items.front();
  EXPECT_EQ(string_property(watcher.bus(), item, "Title"), "Dornak");
  const std::string menu_path = string_property(watcher.bus(), item, "Menu");
  ASSERT_FALSE(menu_path.empty());

  std::vector<Entry> menu;
  ASSERT_TRUE(spin_until(
      [&] {
        // Read afresh on each try, since the menu may be exported after the item has registered.
        // 19 is the size of the idle menu with its four separators.
        menu = exported_menu(watcher.bus(), item, menu_path);
        return menu.size() == 19;
      },
      10000))
      << menu.size();
  std::vector<std::string> labels;
  for (const Entry& e : menu) labels.push_back(e.label);
  EXPECT_EQ(labels,
            (std::vector<std::string>{
                "Bildschirmaufnahme (Bereich) …", "Bildschirmaufnahme (Vollbild)", "-", "Vollbild aufnehmen",
                "Bereich aufnehmen", "Bereich in T3 Code einfügen", "Bereich wiederholen", "Aktives Fenster aufnehmen",
                "Fenster wählen …", "-", "Text / QR-Code erkennen", "Bild aus Zwischenablage", "Bild öffnen …", "-",
                "Editor zeigen", "Einstellungen …", "Nach Updates suchen …", "-", "Dornak beenden"}));
  // The default hot keys go along for the panel to show.
  EXPECT_EQ(menu[3].shortcut, "Control+Shift+1");
  EXPECT_FALSE(menu[0].shortcut.empty());
  // Entry 12 is "Bild öffnen …", which has no hot key; its empty text shows that shortcuts aren't
  // handed to the wrong entries.
  EXPECT_TRUE(menu[12].shortcut.empty());

  // "Einstellungen …" runs its action: the settings window comes up.
  click(watcher.bus(), item, menu_path, menu[15].id);
  EXPECT_TRUE(spin_until([] { return window_shown("Einstellungen"); }, 15000));

  click(watcher.bus(), item, menu_path, menu[18].id);
  // Status 0 means that the click led to an orderly exit; a crash would give 128 or more.
  EXPECT_EQ(program.wait_exit(15000), 0);
}

// With "Beim Anmelden starten" the panel and the program start together, and the panel may come
// second; a panel also starts again now and then.
TEST(TrayProgram, APanelThatComesLaterOrStartsAgainGetsTheItem) {
  Program program;
  // Waiting for the warning proves that the program has already looked for a panel and found none,
  // so the one created next really comes later.
  ASSERT_TRUE(spin_until([&] { return program.log().find("Kein Infobereich") != std::string::npos; }, 30000))
      << program.log();
  {
    // Lives only in this block: its destructor gives the name back, which looks to the program
    // like a panel that has ended.
    Watcher late;
    ASSERT_TRUE(spin_until([&] { return !late.items.empty(); }, 15000)) << "no item registered\n" << program.log();
    const std::string menu_path = string_property(late.bus(), late.items.front(), "Menu");
    EXPECT_EQ(exported_menu(late.bus(), late.items.front(), menu_path).size(), 19u);
  }
  spin_until([] { return false; }, 300);  // the first panel's name is gone
  Watcher again;
  ASSERT_TRUE(spin_until([&] { return !again.items.empty(); }, 15000)) << "not registered again\n" << program.log();
  const Registration item = again.items.front();
  // Asked for again from the new registration instead of reusing the path seen by the first panel.
  const std::string menu_path = string_property(again.bus(), item, "Menu");
  std::vector<Entry> menu = exported_menu(again.bus(), item, menu_path);
  ASSERT_EQ(menu.size(), 19u);
  EXPECT_EQ(menu[18].label, "Dornak beenden");
  // A click through the second panel shows that the item still works after registering again, not
  // just that it is listed.
  click(again.bus(), item, menu_path, menu[18].id);
  EXPECT_EQ(program.wait_exit(15000), 0);
}

TEST(TrayProgram, WithoutATrayTheProgramWarnsOnceAndRuns) {
  Program program;
  EXPECT_TRUE(spin_until([&] { return program.log().find("Kein Infobereich") != std::string::npos; }, 30000))
      << program.log();
  // Leaves 1.5 seconds for a repeated warning to reach the log before it is read.
  g_usleep(1500 * 1000);
  // None is the wanted answer here: the program has not ended.
  EXPECT_EQ(program.wait_exit(100), std::nullopt) << "the program ended";
  const std::string log = program.log();
  const auto first = log.find("[WARN] Kein Infobereich für das Statussymbol gefunden");
  EXPECT_NE(first, std::string::npos) << log;
  // "[WARN] " takes 7 characters, so the phrase begins at first + 7. Starting at first + 20 is
  // past that beginning, and a hit can only be a second warning.
  EXPECT_EQ(log.find("Kein Infobereich", first + 20), std::string::npos) << log;
}

}  // namespace
