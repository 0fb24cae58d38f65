// The X11 desktop of the paste: EWMH activation, the active window, Ctrl+V through XTest.
#include "t3code/platform/x11_desktop.h"

#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>

#include "core/clock.h"

namespace dornak::t3code::platform {
namespace {

// One XCB connection, held in State, carries all the traffic here; open() resolves the atoms, key
// codes and helper window once, and the methods afterwards only read them. activate() sends a
// request and returns without learning whether it took effect, so the caller has to poll
// is_frontmost(), which asks the server anew on each call. A reply that does not arrive counts as
// "no value", which ends in false or a fallback instead of an error.
constexpr std::uint32_t kControlL = 0xffe3;  // keysyms
constexpr std::uint32_t kLowerV = 0x76;
constexpr std::uint8_t kControlKeycode = 37;  // the evdev positions, when the map names neither
constexpr std::uint8_t kVKeycode = 55;

// XCB hands out replies as malloc'ed blocks that the caller must free; the deleter covers each
// early return. A null reply gives an empty pointer, so callers test it before use.
template <class T>
std::unique_ptr<T, decltype(&std::free)> reply(T* r) {
  return {r, &std::free};
}

// The 0 asks the server to create a name it does not know yet, so the atom is valid even when no
// window manager has used it.
xcb_atom_t intern(xcb_connection_t* c, std::string_view name) {
  auto r = reply(xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(name.size()), name.data()), nullptr));
  return r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
}

std::optional<std::uint32_t> cardinal(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property, xcb_atom_t type) {
  auto r = reply(xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, type, 0, 1), nullptr));
  // An absent property comes back with format 0, and one of another type comes back without a
  // value; both end here as nullopt.
  if (!r || r->format != 32 || xcb_get_property_value_length(r.get()) < 4) return std::nullopt;
  return *static_cast<const std::uint32_t*>(xcb_get_property_value(r.get()));
}

// The key code that types `keysym` without Shift in the current map, else `fallback`.
std::uint8_t keycode_of(xcb_connection_t* c, std::uint32_t keysym, std::uint8_t fallback) {
  const xcb_setup_t* setup = xcb_get_setup(c);
  const std::uint8_t first = setup->min_keycode;
  // Both ends belong to the range: 8 to 255 gives 248 codes.
  const int count = setup->max_keycode - setup->min_keycode + 1;
  auto map = reply(xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, first, std::uint8_t(count)), nullptr));
  if (!map || map->keysyms_per_keycode == 0) return fallback;
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map.get());
  for (int i = 0; i < count; ++i) {
    // The table has one row per key code, and column 0 is the key without Shift. With first = 8
    // and 7 keysyms per code, key code 55 is i = 47, at index 329.
    if (syms[i * map->keysyms_per_keycode] == keysym) return std::uint8_t(first + i);
  }
  return fallback;
}

}  // namespace

struct X11Desktop::State {
  xcb_connection_t* connection = nullptr;
  xcb_window_t root = 0;
  xcb_window_t own = 0;  // our own unmapped window, for the server's time
  xcb_atom_t active_window = 0;
  xcb_atom_t wm_pid = 0;
  xcb_atom_t supporting_wm = 0;
  bool xtest = false;
  std::uint8_t control_keycode = kControlKeycode;
  std::uint8_t v_keycode = kVKeycode;

  ~State() {
    // xcb_connect returns an object even when it fails, and that object needs disconnecting too,
    // so this also serves the early return in open().
    if (connection) xcb_disconnect(connection);
  }

  // A round trip: the server handles a connection's requests in order, so once this reply is here
  // the earlier ones have been processed. It says nothing about what the window manager has done
  // with them.
  void sync() { std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr)); }

  bool has_window_manager() {
    auto check = cardinal(connection, root, supporting_wm, XCB_ATOM_WINDOW);
    return check && *check != 0;
  }

  // The server's time now: the time stamp of a property change on our own window. 0 (the
  // server's "current time") when it does not come within a second.
  std::uint32_t server_time() {
    // Appending zero bytes leaves the name as it is but still raises a PropertyNotify, which
    // carries the server's time.
    xcb_change_property(connection, XCB_PROP_MODE_APPEND, own, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 0, "");
    xcb_flush(connection);
    const Clock& clock = monotonic_clock();
    const auto until = clock.now() + std::chrono::seconds(1);
    while (clock.now() < until) {
      while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
        // The mask clears the bit that marks events sent by another client. Events that are not
        // ours are dropped.
        const bool ours = (event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY &&
                          reinterpret_cast<xcb_property_notify_event_t*>(event)->window == own;
        // The time has to be copied out before the event is freed.
        const std::uint32_t time = ours ? reinterpret_cast<xcb_property_notify_event_t*>(event)->time : 0;
        std::free(event);
        if (ours) return time;
      }
      if (xcb_connection_has_error(connection)) return 0;
      pollfd p{xcb_get_file_descriptor(connection), POLLIN, 0};
      // Sleeps until data arrives, at most 20 ms, so that the deadline is tested again.
      poll(&p, 1, 20);
    }
    return 0;
  }

  // The window that has the keyboard: the window manager's active window, or without one the
  // input focus.
  xcb_window_t active() {
    // A window manager that reports no active window gives 0; the input focus is not consulted
    // then.
    if (has_window_manager()) return cardinal(connection, root, active_window, XCB_ATOM_WINDOW).value_or(0);
    auto focus = reply(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    return focus ? focus->focus : 0;
  }
};

Result<std::unique_ptr<X11Desktop>> X11Desktop::open(const std::string& display_name) {
  auto state = std::make_unique<State>();
  int screen_number = 0;
  state->connection = xcb_connect(display_name.empty() ? nullptr : display_name.c_str(), &screen_number);
  if (xcb_connection_has_error(state->connection)) {
    const char* env = std::getenv("DISPLAY");
    return fail(
        fmt::format("Keine Verbindung zur X-Anzeige {}", display_name.empty() ? (env ? env : "") : display_name));
  }
  xcb_connection_t* c = state->connection;
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
  // The screen number comes from the display name: ":0.1" gives 1, hence one step.
  for (int i = 0; i < screen_number && screens.rem; ++i) xcb_screen_next(&screens);
  state->root = screens.data->root;
  state->active_window = intern(c, "_NET_ACTIVE_WINDOW");
  state->wm_pid = intern(c, "_NET_WM_PID");
  state->supporting_wm = intern(c, "_NET_SUPPORTING_WM_CHECK");
  // This block belongs to the connection's cache and must not be freed, so it is not wrapped in
  // reply().
  const xcb_query_extension_reply_t* xtest = xcb_get_extension_data(c, &xcb_test_id);
  state->xtest = xtest && xtest->present;
  state->control_keycode = keycode_of(c, kControlL, kControlKeycode);
  state->v_keycode = keycode_of(c, kLowerV, kVKeycode);
  state->own = xcb_generate_id(c);
  const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  // Never mapped and input-only, so it stays invisible. Without the property mask server_time()
  // would get no event and run into its timeout.
  xcb_create_window(c, XCB_COPY_FROM_PARENT, state->own, state->root, -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
  xcb_flush(c);
  return std::unique_ptr<X11Desktop>(new X11Desktop(std::move(state)));
}

X11Desktop::X11Desktop(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defined here because State is incomplete in the header and unique_ptr needs the full type to
// delete it.
X11Desktop::~X11Desktop() = default;

// Synthetic keys need XTest; there is no other grant on X11.
bool X11Desktop::may_post_events() { return state_->xtest; }
bool X11Desktop::is_trusted() { return state_->xtest; }
void X11Desktop::request_post_events() {}

bool X11Desktop::is_running(const capture::WindowInfo& window) {
  // Signal 0 only tests for existence. EPERM means the process exists but belongs to another user.
  // The pid must be positive, since kill() takes 0 and negative numbers as process groups.
  if (window.pid > 0) return ::kill(pid_t(window.pid), 0) == 0 || errno == EPERM;
  auto attributes = reply(xcb_get_window_attributes_reply(
      state_->connection, xcb_get_window_attributes(state_->connection, window.id), nullptr));
  return attributes != nullptr;
}

void X11Desktop::activate(const capture::WindowInfo& window) {
  xcb_connection_t* c = state_->connection;
  const std::uint32_t time = state_->server_time();
  if (state_->has_window_manager()) {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window.id;
    message.type = state_->active_window;
    message.data.data32[0] = 2;  // on the user's behalf, like a pager: not held back as focus stealing
    message.data.data32[1] = time;
    message.data.data32[2] = 0;
    // The request goes to the root window with these masks because that is where the window
    // manager listens for it.
    xcb_send_event(c, 0, state_->root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
  } else {
    // Nobody manages the windows here, so the window is raised and given the focus directly.
    const std::uint32_t above = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(c, window.id, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, window.id, time);
  }
  state_->sync();
}

bool X11Desktop::is_frontmost(const capture::WindowInfo& window) {
  const xcb_window_t active = state_->active();
  if (active == 0) return false;
  if (active == window.id) return true;
  // Without this test an unknown pid of 0 could match a property that holds 0.
  if (window.pid <= 0) return false;
  // Another window of the same process, such as a dialog, counts as in front too.
  auto pid = cardinal(state_->connection, active, state_->wm_pid, XCB_ATOM_CARDINAL);
  return pid && std::int64_t(*pid) == window.pid;
}

// The keys go to whatever has the focus, as XTest takes no target window. Each call with true
// needs one with false after it, or the keys stay down. V is pressed after Control and released
// before it, so the target never sees a bare v.
void X11Desktop::paste_keys(bool down) {
  xcb_connection_t* c = state_->connection;
  if (down) {
    xcb_test_fake_input(c, XCB_KEY_PRESS, state_->control_keycode, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(c, XCB_KEY_PRESS, state_->v_keycode, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  } else {
    xcb_test_fake_input(c, XCB_KEY_RELEASE, state_->v_keycode, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(c, XCB_KEY_RELEASE, state_->control_keycode, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  }
  state_->sync();
}

}  // namespace dornak::t3code::platform
