// The X11 global-shortcut service: passive grabs on the root window, one per lock-modifier
// combination, and a reader thread that hands the key events to the main thread.
#include "hotkeys/x11_service.h"

#include <fmt/format.h>
#include <xcb/xcb.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/log.h"
#include "hotkeys/accelerator.h"
#include "hotkeys/repeat_filter.h"

namespace dornak::hotkeys {
namespace {

constexpr std::string_view kPlatformLogTarget = logging::target<"hotkeys::platform">;
constexpr std::string_view kConnectionLostText = "Die Verbindung zur X-Anzeige ist unterbrochen";

// Keysyms that name the modifiers whose bit the server assigns (Alt, Super, Num Lock).
constexpr std::uint32_t kAltL = 0xffe9, kAltR = 0xffea, kMetaL = 0xffe7, kMetaR = 0xffe8;
constexpr std::uint32_t kSuperL = 0xffeb, kSuperR = 0xffec, kNumLock = 0xff7f;

template <class T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

// xcb hands out replies allocated with malloc; this makes free run on every return path. A null
// reply stays null and tests false.
template <class T>
Reply<T> reply(T* r) {
  return Reply<T>(r, &std::free);
}

// The modifier bits of this server's keyboard map.
struct ModifierMasks {
  // These defaults stand as they are when the server's maps cannot be read; otherwise read_masks
  // overwrites what it finds.
  std::uint16_t alt = XCB_MOD_MASK_1;
  std::uint16_t super = XCB_MOD_MASK_4;
  std::uint16_t num_lock = XCB_MOD_MASK_2;
};

// Joins two server tables: the keyboard map tells which keysyms a key code carries, the modifier
// map which key codes sit on each modifier. A modifier with a key that carries an Alt or Meta
// keysym gives the alt bit, and likewise for Super and Num Lock; the first match wins.
ModifierMasks read_masks(xcb_connection_t* c) {
  ModifierMasks masks;
  const xcb_setup_t* setup = xcb_get_setup(c);
  const std::uint8_t first = setup->min_keycode;
  const std::uint8_t count = std::uint8_t(setup->max_keycode - setup->min_keycode + 1);
  auto map = reply(xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, first, count), nullptr));
  auto mods = reply(xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr));
  if (!map || !mods) return masks;
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map.get());
  const int per_code = map->keysyms_per_keycode;
  auto keycode_has = [&](xcb_keycode_t code, std::initializer_list<std::uint32_t> wanted) {
    if (code < first || code - first >= count) return false;
    for (int i = 0; i < per_code; ++i) {
      // The table is flat, with per_code entries for each key code: with first 8 and per_code 7,
      // key code 10 starts at index 14.
      const xcb_keysym_t s = syms[(code - first) * per_code + i];
      for (std::uint32_t w : wanted) {
        if (s == w) return true;
      }
    }
    return false;
  };
  const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(mods.get());
  const int per_mod = mods->keycodes_per_modifier;
  std::optional<std::uint16_t> alt, super, num;
  // Shift, Lock and Control are fixed; Mod1 to Mod5 are what the map says.
  for (int mod = 3; mod < 8; ++mod) {
    // Row 3 is Mod1, and 1 << 3 is 8, the value of XCB_MOD_MASK_1; row 7 gives 128 for Mod5.
    const std::uint16_t bit = std::uint16_t(1u << mod);
    for (int k = 0; k < per_mod; ++k) {
      const xcb_keycode_t code = codes[mod * per_mod + k];
      if (!code) continue;
      if (!alt && keycode_has(code, {kAltL, kAltR, kMetaL, kMetaR})) alt = bit;
      if (!super && keycode_has(code, {kSuperL, kSuperR})) super = bit;
      if (!num && keycode_has(code, {kNumLock})) num = bit;
    }
  }
  if (alt) masks.alt = *alt;
  if (super) masks.super = *super;
  // Unlike alt and super, a missing Num Lock becomes 0 and not the default, so lock_variants
  // leaves it out and significant does not strip a bit that means something else.
  masks.num_lock = num.value_or(0);
  return masks;
}

xcb_atom_t intern(xcb_connection_t* c, std::string_view name) {
  auto r = reply(xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(name.size()), name.data()), nullptr));
  return r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
}

}  // namespace

// Shared by two threads: the main thread registers and unregisters, the reader thread waits for
// events. They meet in table, whose mutex guards the grabs. The connection, root, wake fields and
// masks are set in open before the reader starts and are not changed afterwards, so they need no
// lock.
struct X11Service::State {
  MainThread& main_thread;
  xcb_connection_t* connection = nullptr;
  xcb_window_t root = 0;
  xcb_window_t wake_window = 0;  // receives the message that ends the reader
  xcb_atom_t wake_atom = 0;
  ModifierMasks masks;

  struct Grab {
    std::uint64_t id = 0;
    std::uint8_t keycode = 0;
    std::uint16_t modifiers = 0;  // X masks, locks left out
    std::shared_ptr<const ShortcutHandler> handler;
  };
  // The registered grabs, shared with the events queued for the main thread (which may run after
  // the service has gone).
  struct Table {
    std::mutex mutex;
    std::vector<Grab> grabs;
    // Counts up and is never reset, so an event queued for an old grab cannot match a new one of
    // the same keys.
    std::uint64_t next_id = 1;
    // Returns with the mutex released, so the handler that deliver calls next may itself
    // unregister or register shortcuts.
    bool has(std::uint64_t id) {
      std::lock_guard lock(mutex);
      for (const Grab& g : grabs) {
        if (g.id == id) return true;
      }
      return false;
    }
  };
  std::shared_ptr<Table> table = std::make_shared<Table>();
  std::thread reader;

  explicit State(MainThread& main) : main_thread(main) {}

  // The lock combinations every grab is made with, without repeats.
  std::vector<std::uint16_t> lock_variants() const {
    // With Num Lock on Mod2 (16) this gives 0, 2, 16 and 18; without a Num Lock bit, 0 and 2. X
    // matches a passive grab against the exact modifier state, so a missing variant would leave
    // the hot key dead while that lock is on.
    std::vector<std::uint16_t> out = {0, XCB_MOD_MASK_LOCK};
    if (masks.num_lock) {
      out.push_back(masks.num_lock);
      out.push_back(std::uint16_t(masks.num_lock | XCB_MOD_MASK_LOCK));
    }
    return out;
  }

  std::uint16_t x_modifiers(std::uint8_t modifiers) const {
    std::uint16_t m = 0;
    if (modifiers & kCtrl) m |= XCB_MOD_MASK_CONTROL;
    if (modifiers & kShift) m |= XCB_MOD_MASK_SHIFT;
    if (modifiers & kAlt) m |= masks.alt;
    if (modifiers & kSuper) m |= masks.super;
    return m;
  }

  // The modifiers of a key event that a grab compares: every modifier but the locks.
  std::uint16_t significant(std::uint16_t state) const {
    const std::uint16_t all = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_2 |
                              XCB_MOD_MASK_3 | XCB_MOD_MASK_4 | XCB_MOD_MASK_5;
    // Ctrl+Shift pressed with Caps Lock and Num Lock on arrives as 23; without Lock (2) and Mod2
    // (16), 5 is left, which is what x_modifiers gave the grab. Pointer button bits lie outside
    // the mask and drop out too.
    return std::uint16_t(state & all & ~masks.num_lock);
  }

  void ungrab(std::uint8_t keycode, std::uint16_t modifiers) {
    for (std::uint16_t locks : lock_variants()) {
      xcb_ungrab_key(connection, keycode, root, std::uint16_t(modifiers | locks));
    }
  }

  // Hands an event of the grab with `id` to the main thread; it runs only if the grab is still
  // registered by then (a suspend in between wins).
  void deliver(std::uint64_t id, std::shared_ptr<const ShortcutHandler> handler, KeyEvent event) {
    // The closure holds the table and the handler, not this, so it stays valid after the service
    // is destroyed and while a handler takes away its own grab.
    main_thread.post([table = table, id, handler = std::move(handler), event] {
      if (table->has(id)) (*handler)(event);
    });
  }

  // Body of the reader thread. Each key event goes through the filter, then pass_on finds its grab
  // and deliver queues the handler. Returns on the wake message or when the connection is lost.
  void read_events() {
    RepeatFilter filter;
    // The grab whose press a key's release belongs to (its modifiers may be up by then).
    std::map<std::uint8_t, std::pair<std::uint64_t, std::shared_ptr<const ShortcutHandler>>> pressed;
    auto pass_on = [&](const RawKey& key, std::uint16_t state) {
      if (key.state == KeyState::Pressed) {
        std::uint64_t id = 0;
        std::shared_ptr<const ShortcutHandler> handler;
        {
          std::lock_guard lock(table->mutex);
          for (const Grab& g : table->grabs) {
            if (g.keycode == key.keycode && g.modifiers == significant(state)) {
              id = g.id;
              handler = g.handler;
            }
          }
        }
        if (!handler) return;
        pressed[key.keycode] = {id, handler};
        deliver(id, handler, KeyEvent{KeyState::Pressed});
      } else {
        auto it = pressed.find(key.keycode);
        if (it == pressed.end()) return;
        deliver(it->second.first, it->second.second, KeyEvent{KeyState::Released});
        pressed.erase(it);
      }
    };
    // The state of each key event, by keycode, for events the filter passes on later.
    std::map<std::uint8_t, std::uint16_t> states;
    auto feed = [&](const std::vector<RawKey>& keys) {
      for (const RawKey& k : keys) pass_on(k, states[k.keycode]);
    };
    for (;;) {
      xcb_generic_event_t* event = xcb_wait_for_event(connection);
      bool stop = false;
      while (event) {
        // The top bit marks events sent by a client, as the wake message is; unmasked, it would
        // not equal XCB_CLIENT_MESSAGE.
        const std::uint8_t type = event->response_type & 0x7f;
        if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE) {
          auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
          // Only a press needs its state: pass_on finds the grab of a release through pressed.
          if (type == XCB_KEY_PRESS) states[key->detail] = key->state;
          feed(filter.feed(
              RawKey{type == XCB_KEY_PRESS ? KeyState::Pressed : KeyState::Released, key->detail, key->time}));
        } else if (type == XCB_CLIENT_MESSAGE) {
          auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
          if (message->window == wake_window && message->type == wake_atom) stop = true;
        }
        std::free(event);
        if (stop) break;
        event = xcb_poll_for_event(connection);  // what arrived together with it
      }
      if (stop) return;
      // The queue has run empty, so a release held back counts as real now; without the flush it
      // would wait until the next key event.
      feed(filter.flush());
      // xcb_wait_for_event returns null at once on a broken connection, so without this check the
      // loop would spin.
      if (xcb_connection_has_error(connection)) {
        logging::error(kPlatformLogTarget, "{}", kConnectionLostText);
        return;
      }
    }
  }
};

Result<std::unique_ptr<X11Service>> X11Service::open(MainThread& main_thread, const std::string& display_name) {
  auto state = std::make_unique<State>(main_thread);
  int screen_number = 0;
  state->connection = xcb_connect(display_name.empty() ? nullptr : display_name.c_str(), &screen_number);
  if (!state->connection || xcb_connection_has_error(state->connection)) {
    if (state->connection) xcb_disconnect(state->connection);
    return fail(
        fmt::format("Keine Verbindung zur X-Anzeige {}",
                    display_name.empty() ? (std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "") : display_name));
  }
  xcb_connection_t* c = state->connection;
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screen_number && screens.rem; ++i) xcb_screen_next(&screens);
  state->root = screens.data->root;
  state->masks = read_masks(c);
  state->wake_atom = intern(c, "_DORNAK_HOTKEYS_WAKE");
  state->wake_window = xcb_generate_id(c);
  // Never mapped; it exists only as an address for the destructor's message.
  xcb_create_window(c, XCB_COPY_FROM_PARENT, state->wake_window, state->root, -1, -1, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
  xcb_flush(c);
  // The address survives the move of the unique_ptr into the service, and the destructor joins the
  // thread before the State goes.
  State* raw = state.get();
  state->reader = std::thread([raw] {
    // An exception leaving a thread function would end the whole program.
    try {
      raw->read_events();
    } catch (const std::exception& e) {
      logging::error(kPlatformLogTarget, "Kürzel-Empfang beendet: {}", e.what());
    }
  });
  return std::unique_ptr<X11Service>(new X11Service(std::move(state)));
}

X11Service::X11Service(std::unique_ptr<State> state) : state_(std::move(state)) {}

X11Service::~X11Service() {
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = state_->wake_window;
  message.type = state_->wake_atom;
  // With an empty event mask the server sends the message to the client that created the window,
  // which is this connection. That wakes the reader from xcb_wait_for_event, so the join below can
  // return.
  xcb_send_event(state_->connection, 0, state_->wake_window, XCB_EVENT_MASK_NO_EVENT,
                 reinterpret_cast<const char*>(&message));
  xcb_flush(state_->connection);
  if (state_->reader.joinable()) state_->reader.join();
  // Only after the join, since the reader uses the connection until it returns.
  xcb_disconnect(state_->connection);
}

Result<void> X11Service::unregister_all() {
  std::vector<State::Grab> grabs;
  {
    std::lock_guard lock(state_->table->mutex);
    // Emptying the table first makes events already queued for the main thread find no grab, even
    // before the server has let go of the keys.
    grabs.swap(state_->table->grabs);
  }
  for (const State::Grab& g : grabs) state_->ungrab(g.keycode, g.modifiers);
  // A round trip, so that no grab outlives the call.
  xcb_get_input_focus_cookie_t sync = xcb_get_input_focus(state_->connection);
  std::free(xcb_get_input_focus_reply(state_->connection, sync, nullptr));
  if (xcb_connection_has_error(state_->connection)) return fail(std::string(kConnectionLostText));
  return {};
}

Result<void> X11Service::register_shortcut(const std::string& accelerator, ShortcutHandler handler) {
  auto parsed = parse(accelerator);
  if (!parsed) return fail(parsed.error());
  const std::uint8_t keycode = parsed->key->x_keycode;
  const std::uint16_t modifiers = state_->x_modifiers(parsed->modifiers);
  {
    std::lock_guard lock(state_->table->mutex);
    for (const State::Grab& g : state_->table->grabs) {
      if (g.keycode == keycode && g.modifiers == modifiers) return fail(std::string(kAlreadyRegisteredText));
    }
  }
  xcb_connection_t* c = state_->connection;
  if (xcb_connection_has_error(c)) return fail(std::string(kConnectionLostText));
  std::vector<xcb_void_cookie_t> cookies;
  for (std::uint16_t locks : state_->lock_variants()) {
    // Checked requests keep their errors for xcb_request_check below, out of the event queue that
    // the reader drains. The async modes leave keyboard and pointer running during the grab.
    cookies.push_back(xcb_grab_key_checked(c, 1, state_->root, std::uint16_t(modifiers | locks), keycode,
                                           XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
  }
  bool refused = false;
  for (xcb_void_cookie_t cookie : cookies) {
    if (xcb_generic_error_t* error = xcb_request_check(c, cookie)) {
      refused = true;
      std::free(error);
    }
  }
  if (refused) {
    // The variants granted are ours; they go too, so that the hot key is all or nothing.
    state_->ungrab(keycode, modifiers);
    xcb_flush(c);
    if (xcb_connection_has_error(c)) return fail(std::string(kConnectionLostText));
    return fail(std::string(kTakenText));
  }
  std::lock_guard lock(state_->table->mutex);
  // Only a fully granted shortcut enters the table; its handler is shared with the reader and with
  // queued events.
  state_->table->grabs.push_back(State::Grab{state_->table->next_id++, keycode, modifiers,
                                             std::make_shared<const ShortcutHandler>(std::move(handler))});
  return {};
}

}  // namespace dornak::hotkeys
