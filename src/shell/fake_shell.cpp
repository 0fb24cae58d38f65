// The fake shell: windows as records, events collected, calls played by the test.
#include "shell/fake_shell.h"

#include <fmt/format.h>

#include "shell/builtins.h"

namespace dornak::shell {

namespace {
// Plays a desktop shell in memory, so logic above the shell can be tested without a display.
// Window operations look up a record by label, change it or fail with the unknown-window text, and
// tell the registered handler about focus, close and destroy through `send`. Page calls enter
// through `request` or `call`, pass through the router to a builtin or the command handler, and
// their answers collect in one shared list. Emitted events are recorded under a mutex. Tests set
// failures beforehand and read the records, counters and lists afterwards.
std::string no_window(std::string_view label) { return fmt::format(fmt::runtime(kNoWindowText), label); }
}  // namespace

namespace {
// Until a test puts in its own: every dialog is cancelled.
class CancellingDialogs final : public DialogProvider {
 public:
  // `done` runs before `save` returns, so a caller sees the cancelled result without a main loop
  // turning.
  void save(const FileDialogOptions&, std::function<void(std::optional<std::string>)> done) override {
    done(std::nullopt);
  }
  void open(const FileDialogOptions&, std::function<void(std::vector<std::string>)> done) override { done({}); }
};
}  // namespace

// The members, the router among them, are constructed before the body runs, so `define_builtins`
// gets a shell that can already take registrations.
FakeShell::FakeShell() : dialogs_(std::make_shared<CancellingDialogs>()) { define_builtins(*this); }

// An unknown label fails before the broken list is consulted. With nothing focused, the empty
// optional compares unequal to the label and the result is false, not an error.
Result<bool> FakeShell::is_focused(std::string_view label) const {
  if (!has_window(label)) return fail(no_window(label));
  for (const auto& broken : broken_focus_) {
    if (broken == label) return fail("Fokus nicht abfragbar");
  }
  return focused_ == label;
}

// Replaces the earlier bar for the label. The label is not checked against the windows, so a bar
// can be set before its window exists.
Result<void> FakeShell::set_menu_bar(std::string_view label, std::vector<Submenu> menus) {
  menu_bars_[std::string(label)] = std::move(menus);
  return {};
}

// A failure set by the test wins over the duplicate check, and neither case stores anything.
Result<void> FakeShell::create_status_item(StatusItemOptions options) {
  if (status_error_) return fail(*status_error_);
  if (has_status_item(options.id)) return fail(fmt::format(fmt::runtime(kStatusItemExistsText), options.id));
  // The id is copied first because `options`, which holds it, is moved into the record that the id
  // is the key for.
  const std::string id = options.id;
  status_items_.emplace(id, StatusItem{std::move(options), std::nullopt, 0});
  return {};
}

bool FakeShell::has_status_item(std::string_view id) const { return status_items_.find(id) != status_items_.end(); }

// An unknown id is reported before the failure set by the test, the reverse of
// `create_status_item`. `menus_set` counts successful replacements, so the menu given at creation
// leaves it at 0.
Result<void> FakeShell::set_status_menu(std::string_view id, std::vector<MenuItem> menu) {
  auto it = status_items_.find(id);
  if (it == status_items_.end()) return fail(fmt::format(fmt::runtime(kNoStatusItemText), id));
  if (status_error_) return fail(*status_error_);
  it->second.options.menu = std::move(menu);
  ++it->second.menus_set;
  return {};
}

Result<void> FakeShell::set_status_title(std::string_view id, std::optional<std::string> title) {
  auto it = status_items_.find(id);
  if (it == status_items_.end()) return fail(fmt::format(fmt::runtime(kNoStatusItemText), id));
  if (status_error_) return fail(*status_error_);
  it->second.title = std::move(title);
  return {};
}

// The pointer leads into the map and sees later changes to the item. Adding other items does not
// move it.
const FakeShell::StatusItem* FakeShell::status_item(std::string_view id) const {
  auto it = status_items_.find(id);
  return it == status_items_.end() ? nullptr : &it->second;
}

std::optional<std::vector<Submenu>> FakeShell::menu_bar(std::string_view label) const {
  auto it = menu_bars_.find(label);
  if (it == menu_bars_.end()) return std::nullopt;
  return it->second;
}

// The id goes to the handler without being looked up in a menu, so a test can also play ids that
// no menu holds.
void FakeShell::click_menu(const std::string& id) {
  if (menu_handler_) menu_handler_(id);
}

Result<void> FakeShell::create_window(const std::string& label, const WindowOptions& options) {
  if (windows_.count(label) != 0) return fail(fmt::format(fmt::runtime(kWindowExistsText), label));
  // A window starts visible unless its options say hidden. Creation neither focuses it nor sends
  // an event.
  windows_.emplace(label, Window{options, !options.hidden});
  return {};
}

bool FakeShell::has_window(std::string_view label) const { return windows_.find(label) != windows_.end(); }

// The labels come out in the map's sorted order, not in the order of creation.
std::vector<std::string> FakeShell::labels() const {
  std::vector<std::string> out;
  for (const auto& [label, window] : windows_) out.push_back(label);
  return out;
}

std::optional<WindowOptions> FakeShell::window_options(std::string_view label) const {
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second.options;
}

Result<bool> FakeShell::is_visible(std::string_view label) const {
  auto it = windows_.find(label);
  if (it == windows_.end()) return fail(no_window(label));
  return it->second.visible;
}

Result<void> FakeShell::show(std::string_view label) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return fail(no_window(label));
  it->second.visible = true;
  return {};
}

Result<void> FakeShell::hide(std::string_view label) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return fail(no_window(label));
  it->second.visible = false;
  // A hidden window cannot keep the focus. It is dropped here without an Unfocused event.
  if (focused_ == label) focused_.reset();
  return {};
}

// With "main" focused, focusing "panel" sends Unfocused for "main", then Focused for "panel".
// Focusing the window that already has the focus sends just Focused again. The window becomes
// visible, but its minimized flag stays as it was.
Result<void> FakeShell::focus(std::string_view label) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return fail(no_window(label));
  it->second.visible = true;
  if (focused_ && *focused_ != label) {
    WindowEvent lost{*focused_, WindowEventKind::Unfocused};
    send(lost);
  }
  // Set between the two events: a handler of the first still reads the old focus, a handler of the
  // second the new one.
  focused_ = std::string(label);
  WindowEvent gained{std::string(label), WindowEventKind::Focused};
  send(gained);
  return {};
}

Result<void> FakeShell::unminimize(std::string_view label) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return fail(no_window(label));
  it->second.minimized = false;
  return {};
}

Result<void> FakeShell::set_always_on_top(std::string_view label, bool on_top) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return fail(no_window(label));
  it->second.options.always_on_top = on_top;
  return {};
}

Result<void> FakeShell::raise_above_all(std::string_view label) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return fail(no_window(label));
  it->second.raised_above_all = true;
  return {};
}

Result<void> FakeShell::set_size(std::string_view label, geometry::Size size) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return fail(no_window(label));
  // Written into the stored options, so both `window_options` and `window_state` report the new
  // size.
  it->second.options.size = size;
  return {};
}

Result<void> FakeShell::set_position(std::string_view label, geometry::Point position) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return fail(no_window(label));
  it->second.options.position = position;
  return {};
}

Result<void> FakeShell::start_dragging(std::string_view label) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return fail(no_window(label));
  // Checked after the label, so an unknown window is reported as such even when no button is held.
  // A refused drag is not counted.
  if (!button_held_) return fail(std::string(kNoButtonText));
  ++it->second.drags;
  return {};
}

Result<void> FakeShell::set_click_through(std::string_view label, bool through) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return fail(no_window(label));
  it->second.click_through = through;
  return {};
}

Result<WindowState> FakeShell::window_state(std::string_view label) const {
  auto it = windows_.find(label);
  if (it == windows_.end()) return fail(no_window(label));
  const WindowOptions& o = it->second.options;
  WindowState state;
  // The records have no frame, so inner and outer geometry are equal. The casts cut off any
  // fraction: 360.7 would read as 360.
  state.inner_width = state.outer_width = static_cast<int>(o.size.width);
  state.inner_height = state.outer_height = static_cast<int>(o.size.height);
  // Without a position the coordinates keep the defaults of `WindowState`.
  if (o.position) {
    state.inner_x = state.outer_x = static_cast<int>(o.position->x);
    state.inner_y = state.outer_y = static_cast<int>(o.position->y);
  }
  state.visible = it->second.visible;
  state.focused = focused_ == label;
  state.minimized = it->second.minimized;
  state.decorated = o.decorations;
  state.resizable = o.resizable;
  state.always_on_top = o.always_on_top;
  state.title = o.title;
  return state;
}

Result<void> FakeShell::set_cutout(std::string_view label, std::optional<geometry::Rect> cutout) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return fail(no_window(label));
  it->second.options.cutout = cutout;
  return {};
}

Result<void> FakeShell::activate_app(bool insist) {
  // Counts the attempt even when it is refused. With refusal on, a plain call raises
  // `activations_` and leaves `app_active_` as it was, while an insisting call raises the other
  // counter and activates.
  ++(insist ? insisted_activations_ : activations_);
  if (!refuse_activation_ || insist) app_active_ = true;
  return {};
}

// The pointer leads into the window map and is dangling once that window is destroyed.
const FakeShell::Window* FakeShell::window(std::string_view label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : &it->second;
}

void FakeShell::minimize(std::string_view label) {
  auto it = windows_.find(label);
  if (it != windows_.end()) it->second.minimized = true;
}

// The handler gets the request by reference and may set `prevent_close`. The call then still
// succeeds, with the window kept, so success does not mean that the window is gone.
Result<void> FakeShell::close(std::string_view label) {
  if (!has_window(label)) return fail(no_window(label));
  WindowEvent request{std::string(label), WindowEventKind::CloseRequested};
  send(request);
  if (request.prevent_close) return {};
  return destroy(label);
}

Result<void> FakeShell::destroy(std::string_view label) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return fail(no_window(label));
  // The record and the focus go before the event is sent, so a handler that asks for the label or
  // lists the windows no longer finds this one.
  windows_.erase(it);
  if (focused_ == label) focused_.reset();
  WindowEvent gone{std::string(label), WindowEventKind::Destroyed};
  send(gone);
  return {};
}

void FakeShell::on_window_event(WindowEventHandler handler) { window_handler_ = std::move(handler); }

void FakeShell::set_command_handler(CommandHandler handler) { router_.set_command_handler(std::move(handler)); }

void FakeShell::define_builtin(std::string name, BuiltinHandler handler) {
  router_.define_builtin(std::move(name), std::move(handler));
}

void FakeShell::emit(std::string_view event, const json::Json& payload) {
  // The lock lets worker threads emit while the test reads. `emitted` returns a copy for the same
  // reason.
  std::lock_guard lock(emitted_mutex_);
  emitted_.push_back(Emitted{std::nullopt, std::string(event), payload});
}

Result<void> FakeShell::emit_to(std::string_view label, std::string_view event, const json::Json& payload) {
  // The failure set by the test applies to targeted events alone, and a failed one is not
  // recorded. `emit` has no result to report it with.
  if (emit_error_) return fail(*emit_error_);
  std::lock_guard lock(emitted_mutex_);
  emitted_.push_back(Emitted{std::string(label), std::string(event), payload});
  return {};
}

Result<void> FakeShell::restart() {
  // Nothing restarts: a success is counted, a failure leaves the counter alone.
  if (restart_error_) return fail(*restart_error_);
  ++restarts_;
  return {};
}

std::vector<FakeShell::Emitted> FakeShell::emitted() const {
  std::lock_guard lock(emitted_mutex_);
  return emitted_;
}

std::optional<Answer> FakeShell::call(const std::string& label, Call call) {
  call.window = label;  // as the real shell does: the label is the calling view's, never the page's
  // The responder holds its own share of the list, so an answer that comes after this call has
  // returned still has a place to go.
  auto answers = answers_;
  const std::size_t before = answers->size();
  router_.route(std::move(call), [answers](Answer a) { answers->push_back(std::move(a)); });
  // A longer list means that the call was answered during `route`. Otherwise the answer is still
  // due and will appear in `answers` later.
  if (answers->size() > before) return answers->back();
  return std::nullopt;
}

std::optional<transport::Response> FakeShell::request(const std::string& label, transport::Request request) {
  // Some methods are answered by the transport itself and never reach the router.
  if (auto answered = transport::answer_without_call(request.method)) return answered;
  request.window = label;
  auto call = transport::to_call(std::move(request));
  std::optional<Answer> answer;
  // A request that cannot become a call already carries its answer. It skips the router, so it
  // does not appear in `answers`.
  if (auto* refused = std::get_if<Answer>(&call)) {
    answer = std::move(*refused);
  } else {
    answer = this->call(label, std::move(std::get<Call>(call)));
  }
  if (!answer) return std::nullopt;
  return transport::to_response(std::move(*answer));
}

// Passed by reference so that a handler's change to the event gets back to the sender, as `close`
// needs. Without a handler the event stays unchanged.
void FakeShell::send(WindowEvent& event) {
  if (window_handler_) window_handler_(event);
}

}  // namespace dornak::shell
