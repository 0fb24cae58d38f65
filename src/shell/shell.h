// The web-view shell: native windows by label, each hosting a web view that shows the embedded
// page; events to the pages; the main thread, managed state, exit and restart.
//
// `Shell` is the seam: GtkShell (gtk_shell.h) is the GTK 3 + WebKitGTK implementation, FakeShell
// (fake_shell.h) records what the logic above asks of it, for unit tests. Window operations run on
// the main thread only (post or `main_thread().call` from elsewhere); `emit` and `emit_to` may be
// called from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/geometry.h"
#include "core/json.h"
#include "core/main_thread.h"
#include "core/result.h"
#include "core/state.h"
#include "shell/call.h"

namespace dornak::shell {

// Error texts of the shell.
inline constexpr std::string_view kWindowExistsText = "Ein Fenster mit der Bezeichnung `{}` gibt es bereits";
inline constexpr std::string_view kNoWindowText = "Kein Fenster mit der Bezeichnung `{}`";
inline constexpr std::string_view kNotMainThreadText = "Fensteroperation außerhalb des Hauptthreads";
inline constexpr std::string_view kNoButtonText =
    "Keine Maustaste gedrückt: das Fenster wird nur beim Ziehen verschoben";

// What a window is to the window manager: an application window, a small window that floats
// over them (palette, pinned picture, control bar), or a passing notice that never takes the
// focus. Only a normal window stands for the program in the task bar.
enum class WindowKind { Normal, Utility, Notification };

// The part of a transparent window that its page paints: a rectangle `inset` points inside every
// edge, with corners of `radius` points.
struct PaintedShape {
  double inset = 0;
  double radius = 0;
  bool operator==(const PaintedShape&) const = default;
};

// How a window is created. Sizes and positions are in logical pixels (points).
struct WindowOptions {
  std::string title;
  geometry::Size size{800, 600};           // the content size
  std::optional<geometry::Size> min_size;  // none: no minimum
  bool centered = false;                   // centred on the monitor; `position` wins when both are set
  std::optional<geometry::Point> position;
  bool decorations = true;
  bool resizable = true;
  bool minimizable = true;   // false: the window manager offers no minimise
  bool maximizable = true;   // false: the window manager offers no maximise
  bool transparent = false;  // the web view and the window paint no background of their own
  // Where a transparent window's page paints: the window is cut to it, so that no unpainted pixel
  // shows black (without a compositor) or the window manager's frame (with one).
  std::optional<PaintedShape> painted;
  bool always_on_top = false;
  bool all_workspaces = false;  // shown on every workspace (sticky)
  WindowKind kind = WindowKind::Normal;
  bool skip_taskbar = false;   // left out of the task bar and the pager
  bool focusable = true;       // false: the window never takes the keyboard focus
  bool focus_on_show = true;   // false: shown without the focus, which a click gives it
  bool click_through = false;  // every click passes through the window to what lies below
  // A part that is no part of the window (points from its top-left corner): what lies below shows
  // there, also without a compositor.
  std::optional<geometry::Rect> cutout;
  bool hidden = false;  // created without being shown
  bool dark = false;    // asks for the dark variant of the theme
  // Once shown, the window draws nothing until its web view has a fresh frame of the page (or a
  // second has passed), so that what it showed before it was hidden never shows again.
  bool paint_after_page = false;
  // The page's query without "?", e.g. "tab=hotkeys" for the settings window; empty for none.
  std::string query;

  bool operator==(const WindowOptions&) const = default;
};

// A window as the shell's built-in queries report it; sizes and positions in pixels of the screen.
struct WindowState {
  int scale_factor = 1;
  int inner_width = 0;  // the content
  int inner_height = 0;
  int outer_width = 0;  // with the window manager's frame
  int outer_height = 0;
  int inner_x = 0;
  int inner_y = 0;
  int outer_x = 0;
  int outer_y = 0;
  bool visible = false;
  bool focused = false;
  bool minimized = false;
  bool maximized = false;
  bool fullscreen = false;
  bool decorated = true;
  bool resizable = true;
  bool always_on_top = false;
  std::string title;
};

// Regular: the application shows in the task bar / dock while it has windows; Accessory: it
// keeps out of it (a status-bar application).
enum class ActivationPolicy { Regular, Accessory };

enum class WindowEventKind {
  CloseRequested,  // the user or `close` asked to close; the handler may prevent it
  Destroyed,
  Focused,
  Unfocused,
  Moved,
  Resized,
};

struct WindowEvent {
  std::string label;
  WindowEventKind kind;
  // CloseRequested only: set by the handler to keep the window open.
  bool prevent_close = false;
};

using WindowEventHandler = std::function<void(WindowEvent&)>;

// Receives every call of a page for a command that is not one of the shell's built-in commands.
// Returns false when it does not know the command; the shell then answers "Command {} not found".
using CommandHandler = std::function<bool(Call, Responder)>;

// A built-in command of the shell ("plugin:NAME|COMMAND"); runs on the main thread. Whether a
// window may call it at all is decided by the access rules (config/access.h) before it runs.
using BuiltinHandler = std::function<void(const Call&, Responder)>;

// Menus: the application menu bar and the status-bar menu. An own item carries an id that the
// menu-event handler receives when it is clicked; a standard item is performed by the shell itself
// and never reaches the handler; a separator is a line.
enum class StandardItem {
  About,        // the about dialog: name, version, icon
  Hide,         // hides every window of the application until it is brought to the front again
  HideOthers,   // minimises the other applications' windows
  ShowAll,      // brings back what the two above put away
  Quit,         // ends the loop with status 0 (the orderly exit)
  CloseWindow,  // asks the focused window to close
  Cut,
  Copy,
  Paste,
  SelectAll,   // the editing commands of the focused web view
  FullScreen,  // toggles the focused window's full screen
  Minimize,    // minimises the focused window
};

// A key combination as a menu shows it. `keysym` is the X key symbol (also GDK's key value).
struct Shortcut {
  std::uint32_t keysym = 0;
  bool control = false;
  bool alt = false;
  bool shift = false;
  bool super = false;
  bool operator==(const Shortcut&) const = default;
};

struct MenuItem {
  enum class Kind { Own, Standard, Separator };
  Kind kind = Kind::Own;
  std::string id;  // own items only
  std::string label;
  // The accelerator string the item was made with, the keys it names and the words a menu shows
  // for it ("Strg+Umschalt+C"): none when there is none or it could not be read. Menus only show
  // it; the keys are handled elsewhere.
  std::optional<std::string> accelerator;
  std::optional<Shortcut> shortcut;
  std::optional<std::string> shortcut_label;
  StandardItem standard = StandardItem::Quit;  // standard items only
  bool enabled = true;

  static MenuItem own(std::string id, std::string label) {
    MenuItem item;
    item.id = std::move(id);
    item.label = std::move(label);
    return item;
  }
  static MenuItem standard_item(StandardItem which, std::string label) {
    MenuItem item;
    item.kind = Kind::Standard;
    item.standard = which;
    item.label = std::move(label);
    return item;
  }
  static MenuItem separator() {
    MenuItem item;
    item.kind = Kind::Separator;
    return item;
  }
  bool operator==(const MenuItem&) const = default;
};

struct Submenu {
  std::string label;
  std::vector<MenuItem> items;
  bool operator==(const Submenu&) const = default;
};

// Called on the main thread for a click on an own item of any menu, with the X time of the click
// (0 when unknown).
using MenuEventHandler = std::function<void(const std::string& id)>;

// The status-bar item. The icon is 8-bit RGBA, rows from top to bottom.
struct StatusItemOptions {
  std::string id;
  std::vector<std::uint8_t> icon_rgba;
  int icon_width = 0;
  int icon_height = 0;
  std::string tooltip;
  std::vector<MenuItem> menu;
};

inline constexpr std::string_view kNoStatusItemText = "Kein Statussymbol mit der Kennung `{}`";
inline constexpr std::string_view kStatusItemExistsText = "Ein Statussymbol mit der Kennung `{}` gibt es bereits";

// The native file dialogs. A provider runs on the main thread and answers once, on the main
// thread, without blocking the loop; tests put in one of their own.
struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot, e.g. "png"
  bool operator==(const FileFilter&) const = default;
};

struct FileDialogOptions {
  std::string title;
  // A file name, or a path whose folder the dialog opens in (and whose name it proposes when saving).
  std::optional<std::string> default_path;
  std::vector<FileFilter> filters;
  bool multiple = false;   // open: several files
  bool directory = false;  // open: a folder instead of files
  std::string parent;      // label of the window the dialog belongs to; empty for none
  bool operator==(const FileDialogOptions&) const = default;
};

class DialogProvider {
 public:
  virtual ~DialogProvider() = default;
  // The chosen path, or none when the user cancelled.
  virtual void save(const FileDialogOptions& options, std::function<void(std::optional<std::string>)> done) = 0;
  // The chosen paths; empty when the user cancelled.
  virtual void open(const FileDialogOptions& options, std::function<void(std::vector<std::string>)> done) = 0;
};

// The pixels of a stored image that a page takes straight from shared memory: R G B A bytes,
// rows without gaps, and whatever keeps them alive until they are copied. When `fd` names shared
// memory that holds them from its first byte, the page maps that; otherwise they are copied into
// shared memory of the window's.
struct SharedPixels {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::span<const std::uint8_t> rgba;
  std::shared_ptr<const void> keep;
  int fd = -1;  // owned by `keep`
};
// Asked on the main thread with the calling window's label and the image's id; an error is the
// text the page's request rejects with.
using PixelSource = std::function<Result<SharedPixels>(std::string_view label, std::uint32_t id)>;

class Shell {
 public:
  virtual ~Shell() = default;

  // Windows. A label that exists already fails with kWindowExistsText; an unknown one with
  // kNoWindowText.
  virtual Result<void> create_window(const std::string& label, const WindowOptions& options) = 0;
  virtual bool has_window(std::string_view label) const = 0;
  virtual std::vector<std::string> labels() const = 0;
  // The options the window was created with (always_on_top as set since), or none for an
  // unknown label.
  virtual std::optional<WindowOptions> window_options(std::string_view label) const = 0;
  virtual Result<bool> is_visible(std::string_view label) const = 0;
  // Whether the window has the keyboard focus now.
  virtual Result<bool> is_focused(std::string_view label) const = 0;
  virtual Result<void> show(std::string_view label) = 0;
  virtual Result<void> hide(std::string_view label) = 0;
  // Brings the window to the front and gives it the keyboard focus (shows it when hidden).
  virtual Result<void> focus(std::string_view label) = 0;
  // Restores a minimised window; a window that is not minimised stays as it is.
  virtual Result<void> unminimize(std::string_view label) = 0;
  virtual Result<void> set_always_on_top(std::string_view label, bool on_top) = 0;
  // Lifts the window above every other, panels and docks included, on every workspace (the
  // selection overlay).
  virtual Result<void> raise_above_all(std::string_view label) = 0;
  // Sets the content size, and moves the window's top-left corner, in points.
  virtual Result<void> set_size(std::string_view label, geometry::Size size) = 0;
  virtual Result<void> set_position(std::string_view label, geometry::Point position) = 0;
  // Moves the window with the mouse, while the button that pressed it is still down; fails with
  // kNoButtonText when none is (a move begun after the release would glue the window to the pointer).
  virtual Result<void> start_dragging(std::string_view label) = 0;
  // Every click passes through the window to what lies below (true), or reaches it again.
  virtual Result<void> set_click_through(std::string_view label, bool through) = 0;
  virtual Result<WindowState> window_state(std::string_view label) const = 0;
  // Replaces the window's cut-out (WindowOptions::cutout); none shows the whole window again. The
  // new shape holds for every later grab of the screen once this returns.
  virtual Result<void> set_cutout(std::string_view label, std::optional<geometry::Rect> cutout) = 0;
  // Asks the window to close: the CloseRequested event runs first and may prevent it.
  virtual Result<void> close(std::string_view label) = 0;
  // Closes the window without asking.
  virtual Result<void> destroy(std::string_view label) = 0;

  virtual void on_window_event(WindowEventHandler handler) = 0;
  virtual void set_command_handler(CommandHandler handler) = 0;
  // Adds or replaces a built-in command, e.g. "plugin:dialog|save" (every shell answers the
  // built-ins of builtins.h).
  virtual void define_builtin(std::string name, BuiltinHandler handler) = 0;
  // The web engine's version, "major.minor.micro".
  virtual std::string engine_version() const = 0;

  // Events with a JSON payload, to all windows or addressed to one. The payload reaches the page
  // as data. The pages subscribe without naming a target window, so an event addressed to one
  // window reaches the subscriptions of every page (the target goes along). Any thread.
  virtual void emit(std::string_view event, const json::Json& payload) = 0;
  virtual Result<void> emit_to(std::string_view label, std::string_view event, const json::Json& payload) = 0;

  // Where pages take image pixels from shared memory (in the GTK shell, through its web process
  // extension); shells without that road ignore it, and their pages use the commands.
  virtual void set_pixel_source(PixelSource source) { (void)source; }

  virtual MainThread& main_thread() = 0;
  virtual ManagedState& state() = 0;

  virtual void set_activation_policy(ActivationPolicy policy) = 0;
  virtual ActivationPolicy activation_policy() const = 0;

  // Brings the application to the front: the window that had the keyboard focus last (or was
  // last asked to take it) comes up and takes it, if it is still shown. `insist` asks the window
  // manager as the user's own request, which its focus-stealing prevention lets through.
  virtual Result<void> activate_app(bool insist) = 0;
  // Whether one of the shell's windows has the keyboard focus of the desktop. Any thread.
  virtual bool is_app_active() const = 0;

  // Ends the loop; `run` then returns `code`.
  virtual void exit(int code) = 0;
  // Shuts the shell down in order and replaces the process with a fresh start of the same
  // binary (execv in place). Returns only when that failed, with the reason.
  virtual Result<void> restart() = 0;

  // Menus (main thread). The menu bar shows in the window `label`, from now on and whenever a
  // window of that label is built again; a second call replaces it.
  virtual void on_menu_event(MenuEventHandler handler) = 0;
  virtual Result<void> set_menu_bar(std::string_view label, std::vector<Submenu> menus) = 0;

  // The status-bar item (main thread). Creating an id that exists fails with
  // kStatusItemExistsText; the others fail with kNoStatusItemText for an unknown id.
  virtual Result<void> create_status_item(StatusItemOptions options) = 0;
  virtual bool has_status_item(std::string_view id) const = 0;
  virtual Result<void> set_status_menu(std::string_view id, std::vector<MenuItem> menu) = 0;
  // None removes the title; the item then shows its icon alone.
  virtual Result<void> set_status_title(std::string_view id, std::optional<std::string> title) = 0;

  // The file dialogs (main thread); never null. Replacing it is for tests.
  virtual std::shared_ptr<DialogProvider> dialogs() const = 0;
  virtual void set_dialogs(std::shared_ptr<DialogProvider> provider) = 0;
};

// The handle of the running application that command handlers and capture actions receive:
// the shell, its managed state and its main thread.
class App {
 public:
  explicit App(Shell& shell) : shell_(&shell) {}

  Shell& shell() const { return *shell_; }
  ManagedState& state() const { return shell_->state(); }
  MainThread& main_thread() const { return shell_->main_thread(); }

  // The managed value of type T; nullptr while none is registered.
  template <class T>
  std::shared_ptr<T> managed() const {
    return state().try_get<T>();
  }

 private:
  Shell* shell_;
};

}  // namespace dornak::shell
