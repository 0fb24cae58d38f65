// A window of another process for the paste's desktop tests: it carries a title and class, says
// "ready <window>" on standard output once it is mapped, then writes one line per key event it
// receives ("press ffe3", "release 76": the keysym of the key without Shift, in hex). It ends
// when standard input closes.
//   t3code_test_key_window TITLE CLASS
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/x_test_window.h"

namespace {

using dornak::testing::atom;

std::uint32_t keysym(xcb_connection_t* c, xcb_keycode_t code) {
  auto* r = xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, code, 1), nullptr);
  if (!r) return 0;
  const std::uint32_t sym = r->keysyms_per_keycode ? xcb_get_keyboard_mapping_keysyms(r)[0] : 0;
  std::free(r);
  return sym;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string title = argv[1];
  const std::string klass = argv[2];
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) return 3;
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_window_t w = xcb_generate_id(c);
  const std::uint32_t values[] = {screen->white_pixel,
                                  XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 100, 100, 400, 300, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom(c, "_NET_WM_NAME"), atom(c, "UTF8_STRING"), 8,
                      std::uint32_t(title.size()), title.data());
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, std::uint32_t(title.size()),
                      title.data());
  const std::uint32_t pid = std::uint32_t(getpid());
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
  const std::string wm_class = klass + std::string(1, '\0') + klass + std::string(1, '\0');
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                      std::uint32_t(wm_class.size()), wm_class.data());
  const std::uint32_t wm_hints[9] = {1, 1};  // InputHint: takes the keyboard focus
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32, 9, wm_hints);
  xcb_map_window(c, w);
  xcb_flush(c);

  bool announced = false;
  return dornak::testing::run_until_stdin_closes(c, [&](const xcb_generic_event_t& e) {
    const std::uint8_t type = e.response_type & 0x7f;
    if (type == XCB_EXPOSE && !announced) {
      std::printf("ready %u\n", w);
      announced = true;
    } else if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE) {
      const auto& key = reinterpret_cast<const xcb_key_press_event_t&>(e);
      std::printf("%s %x\n", type == XCB_KEY_PRESS ? "press" : "release", keysym(c, key.detail));
    }
    std::fflush(stdout);
  });
}
