// The shell on GTK 3 + WebKitGTK 4.1: one GtkWindow per label with a WebKitWebView that shows
// the embedded page from the private "dornak" scheme; page calls arrive as POST requests on the
// "ipc" scheme. Construct, use and destroy it on the main thread, after gtk_init.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "assets/table.h"
#include "core/log.h"
#include "shell/router.h"
#include "shell/shell.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;
typedef struct _GtkBox GtkBox;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;
typedef struct _WebKitUserMessage WebKitUserMessage;

namespace dornak::shell {

inline constexpr std::string_view kLogTarget = logging::target<"shell">;

struct GtkShellOptions {
  const assets::Table* assets = nullptr;  // nullptr: the embedded table
  std::string policy;                     // empty: config::kContentSecurityPolicy
  std::vector<std::string> argv;          // what `restart` runs again; empty: this process's
  bool developer_extras = false;          // the web inspector, for development
  // The folder of the web process extension (page_extension.cpp); empty: "page-extension" beside
  // the program. Without it the pages take images through the commands.
  std::string page_extension_dir;
};

class GtkShell final : public Shell {
 public:
  explicit GtkShell(GtkShellOptions options = {});
  ~GtkShell() override;
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  Result<void> create_window(const std::string& label, const WindowOptions& options) override;
  bool has_window(std::string_view label) const override;
  std::vector<std::string> labels() const override;
  std::optional<WindowOptions> window_options(std::string_view label) const override;
  Result<bool> is_visible(std::string_view label) const override;
  Result<bool> is_focused(std::string_view label) const override;
  Result<void> show(std::string_view label) override;
  Result<void> hide(std::string_view label) override;
  Result<void> focus(std::string_view label) override;
  Result<void> unminimize(std::string_view label) override;
  Result<void> set_always_on_top(std::string_view label, bool on_top) override;
  Result<void> raise_above_all(std::string_view label) override;
  Result<void> set_size(std::string_view label, geometry::Size size) override;
  Result<void> set_position(std::string_view label, geometry::Point position) override;
  Result<void> start_dragging(std::string_view label) override;
  Result<void> set_click_through(std::string_view label, bool through) override;
  Result<WindowState> window_state(std::string_view label) const override;
  Result<void> set_cutout(std::string_view label, std::optional<geometry::Rect> cutout) override;
  Result<void> close(std::string_view label) override;
  Result<void> destroy(std::string_view label) override;
  void on_window_event(WindowEventHandler handler) override { window_handler_ = std::move(handler); }
  void set_pixel_source(PixelSource source) override { pixel_source_ = std::move(source); }
  void set_command_handler(CommandHandler handler) override { router_.set_command_handler(std::move(handler)); }
  void define_builtin(std::string name, BuiltinHandler handler) override {
    router_.define_builtin(std::move(name), std::move(handler));
  }
  std::string engine_version() const override;
  void emit(std::string_view event, const json::Json& payload) override;
  Result<void> emit_to(std::string_view label, std::string_view event, const json::Json& payload) override;
  MainThread& main_thread() override { return *main_; }
  ManagedState& state() override { return state_; }
  void set_activation_policy(ActivationPolicy policy) override { policy_ = policy; }
  ActivationPolicy activation_policy() const override { return policy_; }
  Result<void> activate_app(bool insist) override;
  bool is_app_active() const override { return focused_window_active_; }
  void exit(int code) override;
  Result<void> restart() override;
  void on_menu_event(MenuEventHandler handler) override { menu_handler_ = std::move(handler); }
  Result<void> set_menu_bar(std::string_view label, std::vector<Submenu> menus) override;
  Result<void> create_status_item(StatusItemOptions options) override;
  bool has_status_item(std::string_view id) const override;
  Result<void> set_status_menu(std::string_view id, std::vector<MenuItem> menu) override;
  Result<void> set_status_title(std::string_view id, std::optional<std::string> title) override;
  std::shared_ptr<DialogProvider> dialogs() const override { return dialogs_; }
  void set_dialogs(std::shared_ptr<DialogProvider> provider) override { dialogs_ = std::move(provider); }

  // Whether the shell answers the built-in command `name`.
  bool defines_builtin(std::string_view name) const { return router_.defines(name); }

  // Runs the loop until `exit`; returns its code.
  int run();

  // The native pieces of a window, for the modules that add to it (the menu bar goes into the
  // box above the web view). nullptr for an unknown label.
  GtkWindow* native_window(std::string_view label) const;
  GtkBox* content_box(std::string_view label) const;
  WebKitWebView* web_view(std::string_view label) const;

  // Runs `body` as an async function in the window's page (as the tests and the benchmark
  // drive the page) and calls `done` with the JSON text of its value, or the error.
  void evaluate(std::string_view label, const std::string& body, std::function<void(Result<std::string>)> done);
  void evaluate(WebKitWebView* view, const std::string& body, std::function<void(Result<std::string>)> done);
  // The same, waiting (the loop keeps running meanwhile) at most `timeout_ms`.
  Result<std::string> evaluate_and_wait(std::string_view label, const std::string& body, int timeout_ms = 10000);
  Result<std::string> evaluate_and_wait(WebKitWebView* view, const std::string& body, int timeout_ms = 10000);
  // The web context of all windows (the schemes are registered on it).
  WebKitWebContext* web_context() const { return context_; }
  // Runs the loop until `ready` holds or `timeout_ms` passed; true when it holds.
  bool spin_until(const std::function<bool()>& ready, int timeout_ms);

  struct Window;
  struct StatusEntry;
  // An event for this window's page alone (its drops).
  void deliver_to(Window& window, std::string_view event, const json::Json& payload);

 private:
  friend struct ShellCallbacks;
  friend struct SchemeCallbacks;
  friend struct TransparencyCallbacks;
  friend struct MenuCallbacks;
  Window* find(std::string_view label) const;
  Window* find(WebKitWebView* view) const;
  void send(WindowEvent& event);
  // The schemes (gtk_schemes.cpp): registered on the web context, and the pixels that a window's
  // page asks for.
  void register_schemes();
  void serve_pixels_to(Window& window);
  void serve_asset(WebKitURISchemeRequest* request);
  void serve_ipc(WebKitURISchemeRequest* request);
  // The answer to a page's request for image pixels (the user message "dornak-pixels").
  void serve_pixels(Window& window, WebKitUserMessage* message);
  void deliver_event(Window& window, const std::string& event, const std::string& payload_json,
                     const std::string& target);
  void forget(GtkWidget* window);
  void note_focus(const Window& window, bool in);
  // Menus: building a window's menu bar, and what a click on an item does.
  void attach_menu_bar(Window& window);
  // `time`: the X time of the click, 0 for the current event's.
  void menu_activated(const MenuItem& item, const std::string& origin);
  void perform_standard(StandardItem which, const std::string& origin);
  void accept_file_drops(Window& window);
  // Transparent windows and shapes (gtk_transparency.cpp): painted anew after their page changed,
  // and cut to what their page paints, and around their cut-out.
  void make_transparent(Window& window);
  void reshape(Window& window);
  void resized(Window& window);

  GtkShellOptions options_;
  PixelSource pixel_source_;
  std::string program_path_;  // what `restart` executes, taken at start
  std::unique_ptr<GlibMainThread> main_;
  ManagedState state_;
  Router router_;
  WindowEventHandler window_handler_;
  MenuEventHandler menu_handler_;
  std::shared_ptr<DialogProvider> dialogs_;
  ActivationPolicy policy_ = ActivationPolicy::Regular;
  WebKitWebContext* context_ = nullptr;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
  // The window that had the keyboard focus last or was last asked to take it, and whether it
  // has it now (read from any thread).
  std::string focus_label_;
  std::atomic<bool> focused_window_active_ = false;
  std::string menu_bar_label_;
  std::vector<Submenu> menu_bar_;
  // The window whose menu bar is being clicked: it counts as the focused one meanwhile (its menu
  // holds the keyboard while open).
  std::string menu_origin_;
  std::map<std::string, std::unique_ptr<StatusEntry>, std::less<>> status_items_;
  // Shows again the windows that the user hid with "hide".
  void show_hidden_by_user();
  // What "hide" and "hide others" put away, for "show all".
  std::vector<std::string> own_hidden_;
  std::vector<unsigned long> others_hidden_;
  int exit_code_ = 0;
  bool running_ = false;
};

}  // namespace dornak::shell
