// The web-view shell: native windows by label, each hosting a web view that shows the embedded
// page; events to the pages; the main thread, managed state, exit and restart.
//
// `Shell` is the seam: GtkShell (gtk_shell.h) is the GTK 3 + WebKitGTK implementation, FakeShell
// (fake_shell.h) records what the logic above asks of it, for unit tests. Window operations run on
// the main thread only (post or `main_thread().call` from elsewhere); `emit` and `emit_to` may be
// called from any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/call.h"
#include "core/json.h"
#include "core/main_thread.h"
#include "core/result.h"
#include "core/state.h"

namespace dornak::shell {

// Error texts of the shell.
inline constexpr std::string_view kWindowExistsText = "Ein Fenster mit der Bezeichnung `{}` gibt es bereits";
inline constexpr std::string_view kNoWindowText = "Kein Fenster mit der Bezeichnung `{}`";
inline constexpr std::string_view kNotMainThreadText = "Fensteroperation außerhalb des Hauptthreads";

struct Size {
  double width = 0;
  double height = 0;
  bool operator==(const Size&) const = default;
};

struct Position {
  double x = 0;
  double y = 0;
  bool operator==(const Position&) const = default;
};

// How a window is created. Sizes and positions are in logical pixels (points).
struct WindowOptions {
  std::string title;
  Size size{800, 600};            // the content size
  std::optional<Size> min_size;   // none: no minimum
  bool centered = false;          // centred on the monitor; `position` wins when both are set
  std::optional<Position> position;
  bool decorations = true;
  bool resizable = true;
  bool minimizable = true;        // false: the window manager offers no minimise
  bool maximizable = true;        // false: the window manager offers no maximise
  bool transparent = false;       // the web view and the window paint no background of their own
  bool always_on_top = false;
  bool all_workspaces = false;    // shown on every workspace (sticky)
  bool skip_taskbar = false;
  bool focusable = true;          // false: the window never takes the keyboard focus
  bool click_through = false;     // every click passes through the window to what lies below
  bool hidden = false;            // created without being shown
  bool dark = false;              // asks for the dark variant of the theme
  // The page's query without "?", e.g. "tab=hotkeys" for the settings window; empty for none.
  std::string query;

  bool operator==(const WindowOptions&) const = default;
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
using CommandHandler = std::function<bool(commands::Call, commands::Responder)>;

// A built-in command of the shell ("plugin:NAME|COMMAND"); runs on the main thread. Whether a
// window may call it at all is decided by the access rules (config/access.h) before it runs.
using BuiltinHandler = std::function<void(const commands::Call&, commands::Responder)>;

// Places for the facilities that come with their own modules: the application menu bar, the
// status-bar item and the native dialogs. Each module defines its class and installs it into
// the shell; until then the shell hands out nullptr.
class MenuBar;
class StatusItem;
class Dialogs;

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
  // Asks the window to close: the CloseRequested event runs first and may prevent it.
  virtual Result<void> close(std::string_view label) = 0;
  // Closes the window without asking.
  virtual Result<void> destroy(std::string_view label) = 0;

  virtual void on_window_event(WindowEventHandler handler) = 0;
  virtual void set_command_handler(CommandHandler handler) = 0;
  // Adds or replaces a built-in command, e.g. "plugin:dialog|save" (the shell itself answers
  // "plugin:app|name", "plugin:app|version" and "plugin:app|identifier").
  virtual void define_builtin(std::string name, BuiltinHandler handler) = 0;

  // Events with a JSON payload, to all windows or addressed to one. The payload reaches the page
  // as data. The pages subscribe without naming a target window, so an event addressed to one
  // window reaches the subscriptions of every page (the target goes along). Any thread.
  virtual void emit(std::string_view event, const json::Json& payload) = 0;
  virtual Result<void> emit_to(std::string_view label, std::string_view event, const json::Json& payload) = 0;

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

  // The facilities of later modules (nullptr until installed).
  virtual MenuBar* menu_bar() { return nullptr; }
  virtual StatusItem* status_item() { return nullptr; }
  virtual Dialogs* dialogs() { return nullptr; }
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
