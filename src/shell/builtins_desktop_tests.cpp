// The shell's built-in commands in real web views under a window manager: the version, resizing
// and dragging the calling window (read back from X), a window of a fixed size that keeps it, the
// memory a window's frames took on their way to the server given back after it went, the save
// dialog as the real GTK dialog typed into with xdotool, and a file dropped by another X
// client; a window shown again that shows its page as it is now from its first frame, and one
// shown while its page loads that appears once the page runs; the pages of all windows in one web
// process, and loaded again when it ends.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include <fmt/format.h>

#include "config/identity.h"
#include "shell/builtins.h"
#include "shell/gtk_shell.h"
#include "support/scratch.h"

// Xlib last: its macros (None, Bool, ...) would break the headers above.
#include <gdk/gdkx.h>
#undef None
#undef Bool
#undef Status

namespace dornak::shell {
namespace {

using Value = nlohmann::json;

class Desktop : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    shell_ = std::make_unique<GtkShell>();
  }
  void TearDown() override { shell_.reset(); }
  static GtkShell& shell() { return *shell_; }

 private:
  static inline std::unique_ptr<GtkShell> shell_;
};

void spin(int ms) {
  const gint64 end = g_get_monotonic_time() + ms * 1000;
  Desktop::shell().spin_until([&] { return g_get_monotonic_time() >= end; }, ms + 100);
}

Value run_js(std::string_view label, const std::string& body, int timeout_ms = 20000) {
  auto text = Desktop::shell().evaluate_and_wait(label, body, timeout_ms);
  EXPECT_TRUE(text) << (text ? "" : text.error());
  if (!text) return nullptr;
  return Value::parse(*text);
}

// Calls a command from the page of `label`: {"value": …} or {"error": text}.
Value invoke(std::string_view label, const std::string& command, const Value& args = Value::object()) {
  return run_js(label, "try { return {value: await window[Symbol.for('dornak.bridge')].invoke(" +
                           Value(command).dump() + ", " + args.dump() +
                           ")}; } catch (e) { return {error: String(e)}; }");
}

bool open_window(const std::string& label, WindowOptions options) {
  GtkShell& shell = Desktop::shell();
  if (!shell.has_window(label)) {
    options.title = label;
    EXPECT_TRUE(shell.create_window(label, options));
  }
  return shell.spin_until(
      [&] {
        auto state = shell.evaluate_and_wait(label,
                                             "return document.readyState === 'complete' && "
                                             "!!window[Symbol.for('dornak.bridge')];",
                                             2000);
        return state && *state == "true";
      },
      20000);
}

// Where X has the window's content: its top-left corner on the root window and its size.
struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};
Geometry x_geometry(const std::string& label) {
  GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(Desktop::shell().native_window(label)));
  Display* display = GDK_WINDOW_XDISPLAY(window);
  Window root = 0;
  Window child = 0;
  int x = 0, y = 0;
  unsigned width = 0, height = 0, border = 0, depth = 0;
  XGetGeometry(display, GDK_WINDOW_XID(window), &root, &x, &y, &width, &height, &border, &depth);
  XTranslateCoordinates(display, GDK_WINDOW_XID(window), root, 0, 0, &x, &y, &child);
  return {x, y, static_cast<int>(width), static_cast<int>(height)};
}

// Runs a shell command line in the background while the loop keeps running; its exit status.
int run_while_spinning(const std::string& command, int timeout_ms = 30000) {
  gchar* argv[] = {const_cast<gchar*>("/bin/sh"), const_cast<gchar*>("-c"), const_cast<gchar*>(command.c_str()),
                   nullptr};
  GPid pid = 0;
  GError* error = nullptr;
  if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid, &error)) {
    ADD_FAILURE() << error->message;
    g_clear_error(&error);
    return -1;
  }
  // Heap-held: the watch may outlive a timed-out wait.
  struct Outcome {
    int status = -1;
    bool done = false;
  };
  auto* outcome = new Outcome;
  g_child_watch_add(
      pid,
      [](GPid, gint s, gpointer data) {
        auto* out = static_cast<Outcome*>(data);
        out->status = s;
        out->done = true;
      },
      outcome);
  const bool ended = Desktop::shell().spin_until([&] { return outcome->done; }, timeout_ms);
  EXPECT_TRUE(ended) << command;
  if (!ended) return -1;
  const int status = outcome->status;
  delete outcome;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

WindowOptions pin_at(int x, int y) {
  WindowOptions options;
  options.size = {300, 200};
  options.position = geometry::Point{static_cast<double>(x), static_cast<double>(y)};
  options.decorations = false;
  return options;
}

TEST(Builtins, TheShellAnswersWhatThePagesCall) {
  for (std::string_view name : kShellBuiltins) EXPECT_TRUE(Desktop::shell().defines_builtin(name)) << name;
  ASSERT_TRUE(open_window("settings", {}));
  EXPECT_EQ(invoke("settings", "plugin:app|version")["value"], std::string(config::kVersion));
  EXPECT_EQ(invoke("settings", "plugin:app|name")["value"], "Dornak");
  EXPECT_EQ(invoke("settings", "plugin:window|set_position", {{"x", 1}, {"y", 1}})["error"],
            "Command plugin:window|set_position not allowed by ACL");
  EXPECT_EQ(invoke("settings", "plugin:window|title")["value"], "settings");
  EXPECT_EQ(invoke("settings", "plugin:window|is_visible")["value"], true);
  EXPECT_EQ(invoke("settings", "plugin:window|scale_factor")["value"], 1);
  // The pages' own events reach the pages.
  Value heard = run_js("settings", R"JS(
    const bridge = window[Symbol.for('dornak.bridge')];
    const got = new Promise((resolve) => bridge.listen('page-note', resolve));
    await bridge.invoke('plugin:event|emit', {event: 'page-note', payload: {n: 3}});
    return await got;
  )JS");
  EXPECT_EQ(heard, (Value{{"n", 3}}));
}

// What the window shows on the X server at its centre after each of its frames since it was
// shown, read back once the frame is on the screen.
struct ShownFrames {
  GdkWindow* window = nullptr;
  bool drawn = false;
  std::vector<std::uint32_t> centres;

  static gboolean drew(GtkWidget*, cairo_t*, gpointer data) {
    static_cast<ShownFrames*>(data)->drawn = true;
    return FALSE;
  }
  static void painted(GdkFrameClock*, gpointer data) {
    auto* frames = static_cast<ShownFrames*>(data);
    if (!frames->drawn) return;
    frames->drawn = false;
    GdkPixbuf* pixel = gdk_pixbuf_get_from_window(frames->window, 960, 540, 1, 1);
    if (pixel == nullptr) return;
    const guchar* rgb = gdk_pixbuf_read_pixels(pixel);
    frames->centres.push_back(std::uint32_t{rgb[0]} << 16 | std::uint32_t{rgb[1]} << 8 | rgb[2]);
    g_object_unref(pixel);
  }
};

TEST(Builtins, AWindowShownAgainShowsItsPageAsItIsNowFromItsFirstFrame) {
  // A page changed while its window was hidden: the first frame shown again is the page as it is
  // now, not what the window showed when it was hidden.
  GtkShell& shell = Desktop::shell();
  WindowOptions options = pin_at(0, 0);
  options.size = {1920, 1080};
  options.always_on_top = true;
  options.hidden = true;
  options.paint_after_page = true;
  ASSERT_TRUE(open_window("held", options));
  GtkWidget* native = GTK_WIDGET(shell.native_window("held"));
  ShownFrames frames;
  g_signal_connect(native, "draw", G_CALLBACK(ShownFrames::drew), &frames);
  const std::uint32_t colours[] = {0xff0000, 0x0000ff, 0x00ff00, 0xff0000};
  for (std::uint32_t colour : colours) {
    run_js("held", fmt::format("document.documentElement.style.background = '#{:06x}'; "
                               "document.body.style.visibility = 'hidden'; return true",
                               colour));
    frames.centres.clear();
    ASSERT_TRUE(shell.show("held"));
    ASSERT_TRUE(shell.focus("held"));
    frames.window = gtk_widget_get_window(native);
    GdkFrameClock* clock = gdk_window_get_frame_clock(frames.window);
    const gulong handler = g_signal_connect(clock, "after-paint", G_CALLBACK(ShownFrames::painted), &frames);
    ASSERT_TRUE(shell.spin_until([&] { return !frames.centres.empty() && frames.centres.back() == colour; }, 3000))
        << std::hex << colour;
    EXPECT_EQ(frames.centres.front(), colour) << "first frame of " << std::hex << colour;
    g_signal_handler_disconnect(clock, handler);
    ASSERT_TRUE(shell.hide("held"));
    spin(150);
  }
  ASSERT_TRUE(shell.destroy("held"));
}

TEST(Builtins, AWindowShownWhileItsPageLoadsAppearsOnceThePageRunsAndTakesTheFocusThen) {
  // Shown and focused at once after it was built, as the first editor is: mapped before its
  // page ran, it would lose the keys pressed as soon as it appeared.
  GtkShell& shell = Desktop::shell();
  WindowOptions options;
  options.title = "fresh";
  options.size = {400, 300};
  options.hidden = true;
  ASSERT_TRUE(shell.create_window("fresh", options));
  struct Seen {
    WebKitWebView* view = nullptr;
    bool mapped = false;
    bool loading_at_map = true;
  } seen{shell.web_view("fresh")};
  GtkWidget* native = GTK_WIDGET(shell.native_window("fresh"));
  g_signal_connect(native, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto* s = static_cast<Seen*>(data);
                     s->mapped = true;
                     s->loading_at_map = webkit_web_view_is_loading(s->view);
                     return FALSE;
                   }),
                   &seen);
  const gint64 shown_at = g_get_monotonic_time();
  ASSERT_TRUE(shell.show("fresh"));
  ASSERT_TRUE(shell.focus("fresh"));
  EXPECT_EQ(shell.is_visible("fresh").value_or(false), true);
  ASSERT_TRUE(shell.spin_until([&] { return seen.mapped; }, 5000));
  // A page slower than the limit gets its window after the limit.
  const bool after_limit = g_get_monotonic_time() - shown_at >= 900'000;
  EXPECT_TRUE(!seen.loading_at_map || after_limit) << "mapped while its page loaded";
  EXPECT_TRUE(shell.spin_until([&] { return shell.is_focused("fresh").value_or(false); }, 5000));
  ASSERT_TRUE(shell.destroy("fresh"));
}

TEST(Builtins, SetSizeResizesTheCallingWindow) {
  ASSERT_TRUE(open_window("pin-7", pin_at(100, 100)));
  spin(300);
  EXPECT_EQ(invoke("pin-7", "plugin:window|set_size", {{"width", 333}, {"height", 222.4}})["value"], nullptr);
  EXPECT_TRUE(Desktop::shell().spin_until(
      [] {
        const Geometry g = x_geometry("pin-7");
        return g.width == 333 && g.height == 222;
      },
      5000))
      << x_geometry("pin-7").width << "x" << x_geometry("pin-7").height;
  EXPECT_EQ(invoke("pin-7", "plugin:window|inner_size")["value"], (Value{{"width", 333}, {"height", 222}}));
}

TEST(Builtins, AWindowOfAFixedSizeKeepsItWhateverItsPageLaysOut) {
  // A page larger than its window (as one laid out in a larger view is) does not make the window,
  // a transparent one as the recording bar is, larger; the shell's own resize still does.
  GtkShell& shell = Desktop::shell();
  WindowOptions options = pin_at(200, 200);
  options.size = {230, 48};
  options.resizable = false;
  options.transparent = true;
  options.painted = PaintedShape{4, 20};
  options.kind = WindowKind::Utility;
  ASSERT_TRUE(open_window("bar", options));
  ASSERT_TRUE(shell.focus("bar"));
  run_js("bar", "document.body.style.minHeight = '400px'; document.body.style.minWidth = '600px'; return true");
  spin(500);
  EXPECT_EQ(x_geometry("bar").width, 230);
  EXPECT_EQ(x_geometry("bar").height, 48);
  ASSERT_TRUE(shell.set_size("bar", {250, 60}));
  EXPECT_TRUE(shell.spin_until(
      [] {
        const Geometry g = x_geometry("bar");
        return g.width == 250 && g.height == 60;
      },
      5000))
      << x_geometry("bar").width << "x" << x_geometry("bar").height;
  ASSERT_TRUE(shell.destroy("bar"));
}

// The process's resident System V shared memory in KiB: cairo's pools for putting pictures on the
// X server.
long resident_sysv_kib() {
  std::ifstream smaps("/proc/self/smaps");
  long total = 0;
  bool in_sysv = false;  // the lines after a mapping's own belong to it
  for (std::string line; std::getline(smaps, line);) {
    const bool mapping =
        !line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.find(' ') > line.find('-');
    if (mapping) in_sysv = line.find("/SYSV") != std::string::npos;
    if (in_sysv && line.starts_with("Rss:")) total += std::stol(line.substr(4));
  }
  return total;
}

TEST(Builtins, TheUploadMemoryOfAWindowGoesBackAWhileAfterItWent) {
  // A large window's frames go to the server through shared memory, several times a frame; half
  // a minute after the window went, none of it stays.
  GtkShell& shell = Desktop::shell();
  WindowOptions options = pin_at(0, 0);
  options.size = {1200, 800};
  ASSERT_TRUE(open_window("large", options));
  run_js("large", "document.body.style.background = 'linear-gradient(90deg, red, blue)'; return true");
  ASSERT_TRUE(shell.spin_until([] { return resident_sysv_kib() >= 1024; }, 5000))
      << "no upload memory while the window shows: " << resident_sysv_kib() << " KiB";
  ASSERT_TRUE(shell.destroy("large"));
  EXPECT_TRUE(shell.spin_until([] { return resident_sysv_kib() < 256; }, 40000)) << resident_sysv_kib() << " KiB kept";
}

TEST(Builtins, StartDraggingFollowsThePointerOnlyWhileTheButtonIsDown) {
  ASSERT_TRUE(open_window("pin-8", pin_at(400, 300)));
  spin(300);
  ASSERT_EQ(run_while_spinning("xdotool mousemove 550 400"), 0);
  EXPECT_EQ(invoke("pin-8", "plugin:window|start_dragging")["error"],
            "Keine Maustaste gedrückt: das Fenster wird nur beim Ziehen verschoben");
  const Geometry before = x_geometry("pin-8");

  ASSERT_EQ(run_while_spinning("xdotool mousedown 1"), 0);
  spin(200);
  EXPECT_EQ(invoke("pin-8", "plugin:window|start_dragging")["value"], nullptr);
  ASSERT_EQ(run_while_spinning("for s in 1 2 3 4 5; do xdotool mousemove_relative -- 20 16; sleep 0.05; done; "
                               "sleep 0.2; xdotool mouseup 1"),
            0);
  EXPECT_TRUE(Desktop::shell().spin_until(
      [&] {
        const Geometry g = x_geometry("pin-8");
        return std::abs(g.x - (before.x + 100)) <= 2 && std::abs(g.y - (before.y + 80)) <= 2;
      },
      5000))
      << "at " << x_geometry("pin-8").x << "," << x_geometry("pin-8").y << " from " << before.x << "," << before.y;
}

GtkWidget* open_file_chooser() {
  GtkWidget* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* it = windows; it != nullptr; it = it->next) {
    if (GTK_IS_FILE_CHOOSER_DIALOG(it->data) && gtk_widget_get_mapped(GTK_WIDGET(it->data))) {
      found = GTK_WIDGET(it->data);
    }
  }
  g_list_free(windows);
  return found;
}

TEST(Builtins, TheRealSaveDialogAnswersATypedPath) {
  ASSERT_TRUE(open_window("editor", {}));
  const dornak::testing::ScratchDir scratch("dornak-dialog");
  const std::filesystem::path folder = scratch.path();
  run_js("editor",
         "window.saved = 'pending'; window[Symbol.for('dornak.bridge')].invoke('plugin:dialog|save', "
         "{options: {defaultPath: " +
             Value((folder / "Dornak.png").string()).dump() +
             ", filters: [{name: 'Bild', extensions: ['png', 'jpg']}]}})"
             ".then((p) => { window.saved = p; }, (e) => { window.saved = 'error: ' + e; }); return true;");
  GtkWidget* dialog = nullptr;
  ASSERT_TRUE(Desktop::shell().spin_until([&] { return (dialog = open_file_chooser()) != nullptr; }, 10000));
  EXPECT_EQ(std::string(gtk_window_get_title(GTK_WINDOW(dialog))), "Sichern unter");
  spin(500);
  gtk_window_present_with_time(GTK_WINDOW(dialog), gdk_x11_get_server_time(gtk_widget_get_window(dialog)));
  spin(300);
  ASSERT_EQ(run_while_spinning("xdotool key --clearmodifiers ctrl+a && xdotool type --delay 20 getippt.png && "
                               "sleep 0.2 && xdotool key Return"),
            0);
  Value saved;
  EXPECT_TRUE(Desktop::shell().spin_until(
      [&] {
        saved = run_js("editor", "return window.saved;");
        return saved != "pending";
      },
      10000));
  EXPECT_EQ(saved, (folder / "getippt.png").string());
}

TEST(Builtins, AFileDroppedByAnotherClientReachesThePageAsItsPath) {
  WindowOptions options;
  options.size = {500, 400};
  options.position = geometry::Point{700, 100};
  ASSERT_TRUE(open_window("editor", options));
  const dornak::testing::ScratchDir scratch("dornak-drop");
  const std::filesystem::path file = scratch / "dornak drop.png";
  std::ofstream(file) << "x";
  run_js("editor",
         "window.drops = []; window[Symbol.for('dornak.bridge')].listen('drag-drop', "
         "(p) => window.drops.push(p)); return true;");
  const Geometry target = x_geometry("editor");
  const std::string source = DORNAK_DRAG_SOURCE_PROBE;
  const std::string script = fmt::format(
      "'{}' '{}' 40 100 & probe=$!; "
      "xdotool search --sync --name drag-source-probe >/dev/null; sleep 0.5; "
      "xdotool mousemove 100 160 mousedown 1; sleep 0.1; "
      "for i in 1 2 3 4 5 6 7 8 9 10; do xdotool mousemove_relative -- 10 2; sleep 0.03; done; "
      "xdotool mousemove {} {}; sleep 0.3; xdotool mousemove_relative -- 5 5; sleep 0.3; xdotool mouseup 1; "
      "sleep 0.5; kill $probe",
      source, file.string(), target.x + 150, target.y + 120);
  EXPECT_EQ(run_while_spinning(script), 0);
  Value drops;
  EXPECT_TRUE(Desktop::shell().spin_until(
      [&] {
        drops = run_js("editor", "return window.drops;");
        return drops.is_array() && !drops.empty();
      },
      5000));
  ASSERT_EQ(drops.size(), 1u) << drops.dump();
  EXPECT_EQ(drops[0]["paths"], (Value{file.string()}));
  EXPECT_NEAR(drops[0]["position"]["x"].get<double>(), 155, 3);
  EXPECT_NEAR(drops[0]["position"]["y"].get<double>(), 125, 3);
  // The drop did not take the web view anywhere.
  EXPECT_EQ(run_js("editor", "return location.href;"), "dornak://localhost/index.html");
}

// The web engine's processes that show the pages (its children named WebKitWebProcess).
std::vector<pid_t> web_processes() {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    const std::string comm = line.substr(open + 1, close - open - 1);
    const pid_t parent = std::atoi(line.c_str() + close + 4);  // ") S ppid"
    if (parent == getpid() && comm.starts_with("WebKitWebProces")) found.push_back(std::stoi(name));
  }
  return found;
}

TEST(Builtins, ThePagesOfAllWindowsRunInOneWebProcessAndLoadAgainWhenItEnds) {
  for (const char* label : {"one-process-a", "one-process-b", "one-process-c"}) {
    ASSERT_TRUE(open_window(label, {})) << label;
  }
  const std::vector<pid_t> processes = web_processes();
  ASSERT_EQ(processes.size(), 1u);

  for (const char* label : {"one-process-a", "one-process-b"}) run_js(label, "window.before = true; return 1;");
  ASSERT_EQ(kill(processes.front(), SIGKILL), 0);
  // Each page comes back as a fresh load.
  for (const char* label : {"one-process-a", "one-process-b"}) {
    EXPECT_TRUE(Desktop::shell().spin_until(
        [&] {
          auto fresh = Desktop::shell().evaluate_and_wait(
              label, "return document.readyState === 'complete' && window.before === undefined;", 2000);
          return fresh && *fresh == "true";
        },
        20000))
        << label;
  }
  for (const char* label : {"one-process-a", "one-process-b", "one-process-c"}) {
    ASSERT_TRUE(Desktop::shell().destroy(label));
  }
}

[[maybe_unused]] ::testing::Environment* const kDesktop = ::testing::AddGlobalTestEnvironment(new Desktop);

}  // namespace
}  // namespace dornak::shell
