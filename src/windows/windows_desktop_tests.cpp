// The windows on the real shell under a display with a window manager, checked from the X
// server's side (geometry, size hints, window manager hints and state, the active window)
// rather than by what GTK believes.
#include "windows/windows.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

#include "shell/gtk_shell.h"

#include <gdk/gdkx.h>  // last: Xlib's macros would clash with the names above

namespace dornak::windows {
namespace {

using shell::ActivationPolicy;
using shell::GtkShell;

// A second client of the X server: it looks at our windows as the window manager sees them and
// owns a window of "another application".
class X11 {
 public:
  X11() {
    connection_ = xcb_connect(nullptr, nullptr);
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
  }
  ~X11() { xcb_disconnect(connection_); }

  xcb_atom_t atom(const char* name) {
    auto* reply = xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t out = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return out;
  }

  std::vector<std::uint32_t> cardinals(xcb_window_t window, const char* name) {
    auto* reply = xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, window, atom(name), XCB_GET_PROPERTY_TYPE_ANY, 0, 64), nullptr);
    std::vector<std::uint32_t> out;
    if (reply != nullptr && reply->format == 32) {
      const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
      out.assign(data, data + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    return out;
  }

  bool has_state(xcb_window_t window, const char* state) {
    const xcb_atom_t wanted = atom(state);
    for (std::uint32_t a : cardinals(window, "_NET_WM_STATE")) {
      if (a == wanted) return true;
    }
    return false;
  }

  xcb_window_t active_window() {
    auto active = cardinals(root_, "_NET_ACTIVE_WINDOW");
    return active.empty() ? xcb_window_t{XCB_WINDOW_NONE} : active[0];
  }

  xcb_window_t input_focus() {
    auto* reply = xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr);
    const xcb_window_t out = reply != nullptr ? reply->focus : xcb_window_t{XCB_WINDOW_NONE};
    std::free(reply);
    return out;
  }

  // Whether the keyboard focus is on `window` or one of its children.
  bool focus_within(xcb_window_t window) {
    xcb_window_t at = input_focus();
    while (at != XCB_WINDOW_NONE && at != root_) {
      if (at == window) return true;
      auto* tree = xcb_query_tree_reply(connection_, xcb_query_tree(connection_, at), nullptr);
      at = tree != nullptr ? tree->parent : xcb_window_t{XCB_WINDOW_NONE};
      std::free(tree);
    }
    return false;
  }

  bool viewable(xcb_window_t window) {
    auto* reply = xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, window), nullptr);
    const bool out = reply != nullptr && reply->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(reply);
    return out;
  }

  struct Rect {
    int x, y, width, height;
  };
  int depth(xcb_window_t window) {
    auto* g = xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr);
    const int out = g != nullptr ? g->depth : -1;
    std::free(g);
    return out;
  }
  // The window's own area (its content, without the frame) in root coordinates.
  Rect geometry(xcb_window_t window) {
    auto* g = xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr);
    auto* t = xcb_translate_coordinates_reply(connection_, xcb_translate_coordinates(connection_, window, root_, 0, 0),
                                              nullptr);
    Rect out{t ? t->dst_x : -1, t ? t->dst_y : -1, g ? g->width : -1, g ? g->height : -1};
    std::free(g);
    std::free(t);
    return out;
  }

  // What a pager or the window's close button asks of the window manager.
  void ask_window_manager(xcb_window_t window, const char* type, std::uint32_t d0, std::uint32_t d1 = 0) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atom(type);
    event.data.data32[0] = d0;
    event.data.data32[1] = d1;
    xcb_send_event(connection_, 0, root_, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(connection_);
  }

  // The server's time now, read off a property change of `window`.
  std::uint32_t server_time(xcb_window_t window) {
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(connection_, window, XCB_CW_EVENT_MASK, &mask);
    const xcb_atom_t probe = atom("DORNAK_TIME_PROBE");
    xcb_change_property(connection_, XCB_PROP_MODE_APPEND, window, probe, XCB_ATOM_STRING, 8, 0, "");
    xcb_flush(connection_);
    for (;;) {
      xcb_generic_event_t* event = xcb_wait_for_event(connection_);
      if (event == nullptr) return 0;
      const bool ours = (event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY &&
                        reinterpret_cast<xcb_property_notify_event_t*>(event)->atom == probe;
      const std::uint32_t time = ours ? reinterpret_cast<xcb_property_notify_event_t*>(event)->time : 0;
      std::free(event);
      if (ours) return time;
    }
  }

  // Marks `window` as used by the user just now, as a key press in it would.
  void used_now(xcb_window_t window) {
    const std::uint32_t time = server_time(window);
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_USER_TIME"), XCB_ATOM_CARDINAL, 32, 1,
                        &time);
    xcb_flush(connection_);
  }

  // A plain window of another client, mapped.
  xcb_window_t other_window() {
    const xcb_window_t window = xcb_generate_id(connection_);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, root_, 50, 50, 400, 300, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    const char* title = "another application";
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        static_cast<std::uint32_t>(std::strlen(title)), title);
    xcb_map_window(connection_, window);
    xcb_flush(connection_);
    return window;
  }

 private:
  xcb_connection_t* connection_ = nullptr;
  xcb_window_t root_ = 0;
};

class Desktop : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    shell_ = std::make_unique<GtkShell>();
    app_ = std::make_unique<shell::App>(*shell_);
    x11_ = std::make_unique<X11>();
    // What start-up does with closing windows: the editor, settings and permission only hide.
    shell_->on_window_event([](shell::WindowEvent& event) {
      const shell::App& app = *app_;
      if (event.kind == shell::WindowEventKind::CloseRequested &&
          (event.label == kEditor || event.label == kSettings || event.label == kPermission)) {
        event.prevent_close = true;
        (void)app.shell().hide(event.label);
        (void)update_dock(app, event.label);
      } else if (event.kind == shell::WindowEventKind::Destroyed) {
        (void)update_dock(app, event.label);
      }
    });
    shell_->set_activation_policy(ActivationPolicy::Accessory);
  }
  void TearDown() override {
    // The threads that bring the application to the front post to the loop: let them end first.
    shell_->spin_until([] { return wait_for_bring_to_front(std::chrono::milliseconds(0)); }, 3000);
    x11_.reset();
    app_.reset();
    shell_.reset();
  }

  static GtkShell& shell() { return *shell_; }
  static const shell::App& app() { return *app_; }
  static X11& x11() { return *x11_; }

 private:
  static inline std::unique_ptr<GtkShell> shell_;
  static inline std::unique_ptr<shell::App> app_;
  static inline std::unique_ptr<X11> x11_;
};

bool soon(const std::function<bool()>& ready, int timeout_ms = 5000) {
  return Desktop::shell().spin_until(ready, timeout_ms);
}

// Makes the window of the other application the active one, as the user would by clicking it.
bool activate_other(X11& x, xcb_window_t other) {
  if (!soon([&] { return x.viewable(other); })) return false;
  // One request at a time: a request still queued would take the focus back later.
  for (int attempt = 0; attempt < 5; ++attempt) {
    x.ask_window_manager(other, "_NET_ACTIVE_WINDOW", 2);
    if (soon([&] { return x.active_window() == other && x.focus_within(other); }, 1000)) return true;
  }
  return false;
}

xcb_window_t xid(std::string_view label) {
  GtkWindow* window = Desktop::shell().native_window(label);
  if (window == nullptr) return XCB_WINDOW_NONE;
  gtk_widget_realize(GTK_WIDGET(window));
  return static_cast<xcb_window_t>(gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(window))));
}

// The page's answer to `body` as JSON text, or the error.
std::string page(std::string_view label, const std::string& body) {
  auto text = Desktop::shell().evaluate_and_wait(label, body, 10000);
  return text ? *text : "error: " + text.error();
}

bool page_loaded(std::string_view label) {
  return soon(
      [&] {
        return page(label, "return location.protocol === 'dornak:' && document.readyState === 'complete';") == "true";
      },
      20000);
}

TEST(WindowsOnTheDesktop, EditorIsBuiltHiddenThenPresentedAtItsSizeWithTheFocus) {
  X11& x = Desktop::x11();
  // Another application has the focus.
  const xcb_window_t other = x.other_window();
  ASSERT_TRUE(activate_other(x, other));

  // Built hidden: nothing on the screen yet.
  ASSERT_TRUE(Desktop::shell().create_window(std::string(kEditor), editor_options()));
  const xcb_window_t editor = xid(kEditor);
  soon([] { return false; }, 200);
  EXPECT_FALSE(x.viewable(editor));

  ASSERT_TRUE(show_editor(Desktop::app(), false));
  EXPECT_EQ(Desktop::shell().activation_policy(), ActivationPolicy::Regular);
  ASSERT_TRUE(soon([&] { return x.viewable(editor) && x.active_window() == editor; }))
      << "active: " << x.active_window() << ", editor: " << editor;
  EXPECT_TRUE(soon([&] { return x.focus_within(editor); }))
      << "focus: " << x.input_focus() << ", editor: " << editor << ", other: " << other
      << ", active: " << x.active_window();
  ASSERT_TRUE(soon([&] { return Desktop::shell().is_app_active(); }));

  const X11::Rect at = x.geometry(editor);
  EXPECT_EQ(at.width, 1100);
  EXPECT_EQ(at.height, 720);
  // Centred on the 1920 × 1080 screen, give or take the title bar.
  EXPECT_NEAR(at.x + at.width / 2, 960, 20);
  EXPECT_NEAR(at.y + at.height / 2, 540, 40);
  // WM_NORMAL_HINTS: flags, x, y, width, height, min width, min height, …
  const auto hints = x.cardinals(editor, "WM_NORMAL_HINTS");
  ASSERT_GE(hints.size(), 7u);
  EXPECT_TRUE(hints[0] & 16u) << "no minimum size";
  EXPECT_EQ(hints[5], 560u);
  EXPECT_EQ(hints[6], 360u);
  EXPECT_FALSE(x.has_state(editor, "_NET_WM_STATE_ABOVE"));

  // Minimised by the user and behind the other application: presented again, on top when asked.
  ASSERT_TRUE(activate_other(x, other));
  x.ask_window_manager(editor, "WM_CHANGE_STATE", 3);  // IconicState
  ASSERT_TRUE(soon([&] { return x.has_state(editor, "_NET_WM_STATE_HIDDEN"); }));
  ASSERT_TRUE(show_editor(Desktop::app(), true));
  EXPECT_TRUE(soon([&] {
    return !x.has_state(editor, "_NET_WM_STATE_HIDDEN") && x.viewable(editor) && x.active_window() == editor &&
           x.has_state(editor, "_NET_WM_STATE_ABOVE");
  }));
  ASSERT_TRUE(show_editor(Desktop::app(), false));
  EXPECT_TRUE(soon([&] { return !x.has_state(editor, "_NET_WM_STATE_ABOVE"); }));
}

// The shell's focus request alone, without the insisting of bringing to the front, takes the
// focus from another application that the user has just used.
TEST(WindowsOnTheDesktop, FocusRequestCarriesTheServersTime) {
  X11& x = Desktop::x11();
  const xcb_window_t other = x.other_window();
  ASSERT_TRUE(activate_other(x, other));
  shell::WindowOptions options;
  options.title = "probe";
  options.hidden = true;
  ASSERT_TRUE(Desktop::shell().create_window("probe", options));
  const xcb_window_t probe = xid("probe");
  soon([] { return false; }, 100);
  x.used_now(other);
  ASSERT_TRUE(Desktop::shell().show("probe"));
  ASSERT_TRUE(Desktop::shell().focus("probe"));
  EXPECT_TRUE(soon([&] { return x.active_window() == probe; }, 2000)) << "the window manager refused the focus";

  // Shown already: a later request after the user used the other one.
  ASSERT_TRUE(activate_other(x, other));
  x.used_now(other);
  ASSERT_TRUE(Desktop::shell().focus("probe"));
  EXPECT_TRUE(soon([&] { return x.active_window() == probe; }, 2000)) << "the window manager refused the focus";
  ASSERT_TRUE(Desktop::shell().destroy("probe"));
}

TEST(WindowsOnTheDesktop, ClosingARegularWindowHidesItAndTheProgramGoesOn) {
  X11& x = Desktop::x11();
  ASSERT_TRUE(show_editor(Desktop::app(), false));
  const xcb_window_t editor = xid(kEditor);
  ASSERT_TRUE(soon([&] { return x.viewable(editor); }));

  // The window manager's close, as the title bar's button sends it.
  x.ask_window_manager(editor, "_NET_CLOSE_WINDOW", 0, 2);
  EXPECT_TRUE(soon([&] { return !x.viewable(editor); }));
  EXPECT_TRUE(Desktop::shell().has_window(kEditor));
  EXPECT_EQ(Desktop::shell().activation_policy(), ActivationPolicy::Accessory);

  // The loop still runs, and the next show brings back the same window.
  bool ran = false;
  ASSERT_TRUE(Desktop::shell().main_thread().post([&] { ran = true; }));
  EXPECT_TRUE(soon([&] { return ran; }));
  ASSERT_TRUE(show_editor(Desktop::app(), false));
  EXPECT_EQ(xid(kEditor), editor);
  EXPECT_TRUE(soon([&] { return x.viewable(editor) && x.active_window() == editor; }));

  // The welcome is not kept: its close ends it; the editor keeps the policy regular.
  ASSERT_TRUE(show_welcome(Desktop::app()));
  const xcb_window_t welcome = xid(kWelcome);
  ASSERT_TRUE(soon([&] { return x.viewable(welcome); }));
  x.ask_window_manager(welcome, "_NET_CLOSE_WINDOW", 0, 2);
  EXPECT_TRUE(soon([] { return !Desktop::shell().has_window(kWelcome); }));
  EXPECT_EQ(Desktop::shell().activation_policy(), ActivationPolicy::Regular);
  ASSERT_TRUE(Desktop::shell().hide(kEditor));
}

TEST(WindowsOnTheDesktop, SettingsOpenOnTheTabTheirPageNamesAndSwitchWithoutReloading) {
  ASSERT_TRUE(show_settings(Desktop::app(), "updates"));
  ASSERT_TRUE(page_loaded(kSettings));
  EXPECT_EQ(page(kSettings, "return location.pathname + location.search;"), "\"/index.html?tab=updates\"");
  X11& x = Desktop::x11();
  const xcb_window_t settings = xid(kSettings);
  ASSERT_TRUE(soon([&] { return x.viewable(settings) && x.active_window() == settings; }));
  const X11::Rect at = x.geometry(settings);
  EXPECT_EQ(at.width, 820);
  EXPECT_EQ(at.height, 580);
  // Not resizable (minimum = maximum) and no minimise among the window manager's functions.
  const auto hints = x.cardinals(settings, "WM_NORMAL_HINTS");
  ASSERT_GE(hints.size(), 9u);
  EXPECT_EQ(hints[5], hints[7]);
  EXPECT_EQ(hints[6], hints[8]);
  const auto motif = x.cardinals(settings, "_MOTIF_WM_HINTS");  // flags, functions, decorations, …
  ASSERT_GE(motif.size(), 3u);
  ASSERT_TRUE(motif[0] & 1u) << "no functions given";
  // MWM_FUNC_ALL (1) with MWM_FUNC_MINIMIZE (8) means all but minimise.
  EXPECT_EQ(motif[1] & 9u, 9u);

  // The open window takes the next tab by the event, keeping its page.
  const bool has_bridge = page(kSettings, "return !!window[Symbol.for('dornak.bridge')];") == "true";
  if (has_bridge) {
    ASSERT_EQ(page(kSettings, R"JS(
      window.probe = [];
      await window[Symbol.for('dornak.bridge')].listen('settings-tab', (tab) => window.probe.push(tab));
      return true;)JS"),
              "true");
  } else {
    ASSERT_EQ(page(kSettings, "window.probe = []; return true;"), "true");
  }
  ASSERT_TRUE(Desktop::shell().hide(kSettings));
  ASSERT_TRUE(show_settings(Desktop::app(), "hotkeys"));
  EXPECT_TRUE(soon([&] { return x.viewable(settings); }));
  if (has_bridge) {
    EXPECT_TRUE(soon([] { return page(kSettings, "return window.probe;") == "[\"hotkeys\"]"; }));
  }
  EXPECT_EQ(page(kSettings, "return Array.isArray(window.probe) && location.search;"), "\"?tab=updates\"");
  ASSERT_TRUE(Desktop::shell().hide(kSettings));
}

TEST(WindowsOnTheDesktop, PinAppearsUndecoratedAtItsRectangleAboveTheOthers) {
  X11& x = Desktop::x11();
  const ActivationPolicy before = Desktop::shell().activation_policy();
  ASSERT_TRUE(open_pin(Desktop::app(), 9, {200, 150, 320, 240}));
  const xcb_window_t pin = xid("pin-9");
  ASSERT_TRUE(soon([&] { return x.viewable(pin); }));
  // The window manager may still settle the window: wait for the final place.
  EXPECT_TRUE(soon([&] {
    const X11::Rect at = x.geometry(pin);
    return at.x == 200 && at.y == 150 && at.width == 320 && at.height == 240;
  })) << "at "
      << x.geometry(pin).x << "," << x.geometry(pin).y << " " << x.geometry(pin).width << "x" << x.geometry(pin).height;
  const auto motif = x.cardinals(pin, "_MOTIF_WM_HINTS");
  ASSERT_GE(motif.size(), 3u);
  EXPECT_TRUE(motif[0] & 2u) << "no decorations given";
  EXPECT_EQ(motif[2], 0u);
  EXPECT_EQ(x.cardinals(pin, "_NET_FRAME_EXTENTS"), (std::vector<std::uint32_t>{0, 0, 0, 0}));
  EXPECT_TRUE(soon([&] { return x.has_state(pin, "_NET_WM_STATE_ABOVE"); }));
  EXPECT_EQ(x.cardinals(pin, "_NET_WM_DESKTOP"), std::vector<std::uint32_t>{0xFFFFFFFFu});
  // An alpha channel for the transparent background (shown opaque while no compositor runs).
  EXPECT_EQ(x.depth(pin), 32);
  // Not presented: the policy stays as it was.
  EXPECT_EQ(Desktop::shell().activation_policy(), before);

  auto again = open_pin(Desktop::app(), 9, {0, 0, 10, 10});
  EXPECT_FALSE(again);
  ASSERT_TRUE(Desktop::shell().destroy("pin-9"));
}

[[maybe_unused]] ::testing::Environment* const kDesktop = ::testing::AddGlobalTestEnvironment(new Desktop);

TEST(WindowsOnTheDesktop, WelcomeAndSettingsStayOnScreenAndEveryWindowCarriesTheIcon) {
  X11& x = Desktop::x11();
  ASSERT_TRUE(show_welcome(Desktop::app()));
  ASSERT_TRUE(show_settings(Desktop::app(), std::nullopt));
  ASSERT_TRUE(show_editor(Desktop::app(), false));
  for (std::string_view label : {kWelcome, kSettings}) {
    SCOPED_TRACE(std::string(label));
    const xcb_window_t window = xid(label);
    ASSERT_TRUE(soon([&] { return x.viewable(window); }));
    // Asked to minimise as a taskbar or a script would: the window stays mapped.
    ASSERT_EQ(std::system(("xdotool windowminimize " + std::to_string(window)).c_str()), 0);
    soon([] { return false; }, 1000);  // time for the window manager to act
    EXPECT_TRUE(x.viewable(window));
    EXPECT_FALSE(x.has_state(window, "_NET_WM_STATE_HIDDEN"));
  }
  // The application's icon, not the toolkit's generic one: width, height, then the pixels.
  for (std::string_view label : {kWelcome, kSettings, kEditor}) {
    SCOPED_TRACE(std::string(label));
    const auto icon = x.cardinals(xid(label), "_NET_WM_ICON");
    ASSERT_GE(icon.size(), 2u);
    EXPECT_GT(icon[0], 0u);
    EXPECT_GT(icon[1], 0u);
  }
  ASSERT_TRUE(Desktop::shell().hide(kEditor));
  ASSERT_TRUE(Desktop::shell().hide(kSettings));
  x.ask_window_manager(xid(kWelcome), "_NET_CLOSE_WINDOW", 0, 2);
  EXPECT_TRUE(soon([] { return !Desktop::shell().has_window(kWelcome); }));
}

}  // namespace
}  // namespace dornak::windows
