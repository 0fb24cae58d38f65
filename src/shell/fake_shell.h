// A shell without a display, for unit tests of the logic above the shell: it keeps windows as
// records, collects emitted events, and lets a test play a page that calls a command.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/router.h"
#include "shell/shell.h"
#include "shell/transport.h"

namespace dornak::shell {

class FakeShell final : public Shell {
 public:
  struct Window {
    WindowOptions options;
    bool visible = false;
    bool minimized = false;
    bool raised_above_all = false;
    bool click_through = false;
    int drags = 0;  // window drags begun
  };
  struct Emitted {
    std::optional<std::string> target;  // none: to all windows
    std::string event;
    json::Json payload;
  };

  FakeShell();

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
  void on_window_event(WindowEventHandler handler) override;
  void set_command_handler(CommandHandler handler) override;
  void define_builtin(std::string name, BuiltinHandler handler) override;
  std::string engine_version() const override { return "0.0.0"; }
  void emit(std::string_view event, const json::Json& payload) override;
  Result<void> emit_to(std::string_view label, std::string_view event, const json::Json& payload) override;
  MainThread& main_thread() override { return main_; }
  ManagedState& state() override { return state_; }
  void set_activation_policy(ActivationPolicy policy) override { policy_ = policy; }
  ActivationPolicy activation_policy() const override { return policy_; }
  Result<void> activate_app(bool insist) override;
  bool is_app_active() const override { return app_active_; }
  void exit(int code) override { exit_code_ = code; }
  Result<void> restart() override;
  void on_menu_event(MenuEventHandler handler) override { menu_handler_ = std::move(handler); }
  Result<void> set_menu_bar(std::string_view label, std::vector<Submenu> menus) override;
  Result<void> create_status_item(StatusItemOptions options) override;
  bool has_status_item(std::string_view id) const override;
  Result<void> set_status_menu(std::string_view id, std::vector<MenuItem> menu) override;
  Result<void> set_status_title(std::string_view id, std::optional<std::string> title) override;
  std::shared_ptr<DialogProvider> dialogs() const override { return dialogs_; }
  void set_dialogs(std::shared_ptr<DialogProvider> provider) override { dialogs_ = std::move(provider); }

  // What the test looks at.
  struct StatusItem {
    StatusItemOptions options;  // `menu` is the menu set last
    std::optional<std::string> title;
    int menus_set = 0;  // how often the menu was replaced after creation
  };
  const StatusItem* status_item(std::string_view id) const;
  // The menu bar set for `label`, or none.
  std::optional<std::vector<Submenu>> menu_bar(std::string_view label) const;
  // Plays a click on an own menu item: the menu-event handler receives `id`.
  void click_menu(const std::string& id);
  // Makes the next status-bar calls fail with `text` (none: succeed again).
  void fail_status_with(std::optional<std::string> text) { status_error_ = std::move(text); }
  // Makes `is_focused` fail for `label` (a window whose query breaks).
  void fail_focus_query(std::string label) { broken_focus_.push_back(std::move(label)); }
  // Makes `emit_to` fail with `text` (none: succeed again).
  void fail_emit_with(std::optional<std::string> text) { emit_error_ = std::move(text); }
  FakeMainThread& fake_main_thread() { return main_; }
  std::optional<int> exit_code() const { return exit_code_; }
  int restarts() const { return restarts_; }
  std::optional<std::string> focused() const { return focused_; }
  // The window's record (nullptr for an unknown label), and what the user does to it.
  const Window* window(std::string_view label) const;
  void minimize(std::string_view label);
  // Whether the desktop counts the application as the active one; `activate_app` makes it so
  // unless the test turned that off (a window manager that refuses the focus).
  void set_app_active(bool active) { app_active_ = active; }
  void refuse_activation(bool refuse) { refuse_activation_ = refuse; }
  // How often `activate_app` was called, without and with insisting.
  int activations() const { return activations_; }
  int insisted_activations() const { return insisted_activations_; }
  std::vector<Emitted> emitted() const;
  // Whether a mouse button counts as held for a window drag (the user pressed on the window).
  void hold_button(bool held) { button_held_ = held; }
  // Makes `restart` fail with `text` (as a failed execv would).
  void fail_restart_with(std::string text) { restart_error_ = std::move(text); }

  // Plays the page of window `label` calling `name`: the answer, or none when the call is not
  // answered yet (a task; drain the main thread and ask `answers`). "Command {} not found" when
  // no handler knows the name.
  std::optional<Answer> call(const std::string& label, Call call);
  // Plays the page of window `label` sending `request` on the call scheme, mapped as the real
  // shell maps it (transport.h): the response, or none when it is not answered yet.
  std::optional<transport::Response> request(const std::string& label, transport::Request request);
  // Every answer delivered so far, in order.
  const std::vector<Answer>& answers() const { return *answers_; }

 private:
  void send(WindowEvent& event);

  FakeMainThread main_;
  ManagedState state_;
  MenuEventHandler menu_handler_;
  std::map<std::string, std::vector<Submenu>, std::less<>> menu_bars_;
  std::map<std::string, StatusItem, std::less<>> status_items_;
  std::optional<std::string> status_error_;
  std::vector<std::string> broken_focus_;
  std::optional<std::string> emit_error_;
  std::shared_ptr<DialogProvider> dialogs_;
  std::map<std::string, Window, std::less<>> windows_;
  WindowEventHandler window_handler_;
  Router router_;
  ActivationPolicy policy_ = ActivationPolicy::Regular;
  std::optional<int> exit_code_;
  int restarts_ = 0;
  std::optional<std::string> restart_error_;
  std::optional<std::string> focused_;
  std::atomic<bool> app_active_ = false;
  bool refuse_activation_ = false;
  bool button_held_ = false;
  int activations_ = 0;
  int insisted_activations_ = 0;
  mutable std::mutex emitted_mutex_;
  std::vector<Emitted> emitted_;
  std::shared_ptr<std::vector<Answer>> answers_ = std::make_shared<std::vector<Answer>>();
};

}  // namespace dornak::shell
