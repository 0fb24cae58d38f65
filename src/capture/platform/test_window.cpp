// A window of another process for the desktop tests: it shows a known pattern, says "ready" on
// standard output once it is mapped and painted, and closes when standard input closes.
//   capture_test_window TITLE X Y WIDTH HEIGHT [override] [class=NAME] [latin1=NAME] [unmapped]
// latin1=NAME also sets WM_NAME as a STRING in Latin-1 (NAME given in UTF-8); with TITLE "-" the
// window has no _NET_WM_NAME. An unmapped window says "ready" once it is created.
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/x_test_window.h"

namespace {

using dornak::testing::atom;

// The pattern at window pixel (x, y), as a 24-bit RGB value.
std::uint32_t pattern(int x, int y) {
  return std::uint32_t((x * 7) & 255) << 16 | std::uint32_t((y * 3) & 255) << 8 | std::uint32_t((x ^ y) & 255);
}

void paint(xcb_connection_t* c, xcb_window_t w, xcb_gcontext_t gc, int width, int height) {
  // In bands, to stay below the request size limit.
  for (int y0 = 0; y0 < height; y0 += 32) {
    const int rows = std::min(32, height - y0);
    std::vector<std::uint32_t> pixels(std::size_t(width) * rows);
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < width; ++x) pixels[std::size_t(y) * width + x] = pattern(x, y0 + y);
    xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, w, gc, std::uint16_t(width), std::uint16_t(rows), 0, std::int16_t(y0),
                  0, 24, std::uint32_t(pixels.size() * 4), reinterpret_cast<const std::uint8_t*>(pixels.data()));
  }
  xcb_flush(c);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) return 2;
  const std::string title = argv[1];
  const int x = std::atoi(argv[2]), y = std::atoi(argv[3]), width = std::atoi(argv[4]), height = std::atoi(argv[5]);
  bool override_redirect = false;
  std::string klass = "Testfenster", latin1;
  bool mapped = true;
  for (int i = 6; i < argc; ++i) {
    if (std::strcmp(argv[i], "override") == 0) override_redirect = true;
    if (std::strcmp(argv[i], "unmapped") == 0) mapped = false;
    if (std::strncmp(argv[i], "class=", 6) == 0) klass = argv[i] + 6;
    if (std::strncmp(argv[i], "latin1=", 7) == 0) {
      for (const char* p = argv[i] + 7; *p; ++p) {  // two-byte UTF-8 sequences to one byte
        const auto b = static_cast<unsigned char>(*p);
        if (b >= 0xc0 && p[1]) {
          latin1 += char((b & 0x1f) << 6 | (static_cast<unsigned char>(p[1]) & 0x3f));
          ++p;
        } else {
          latin1 += char(b);
        }
      }
    }
  }
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) return 3;
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_window_t w = xcb_generate_id(c);
  const std::uint32_t values[] = {screen->black_pixel, std::uint32_t(override_redirect), XCB_EVENT_MASK_EXPOSURE};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, std::int16_t(x), std::int16_t(y), std::uint16_t(width),
                    std::uint16_t(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                    XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
  if (title != "-") {
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom(c, "_NET_WM_NAME"), atom(c, "UTF8_STRING"), 8,
                        std::uint32_t(title.size()), title.data());
  }
  if (!latin1.empty()) {
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, std::uint32_t(latin1.size()),
                        latin1.data());
  }
  const std::uint32_t pid = std::uint32_t(getpid());
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
  const std::string wm_class = "testfenster" + std::string(1, '\0') + klass + std::string(1, '\0');
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                      std::uint32_t(wm_class.size()), wm_class.data());
  // Ask the window manager to keep the asked-for position.
  std::uint32_t hints[18] = {};
  hints[0] = 1 | 2 | 4 | 8;  // USPosition | USSize | PPosition | PSize
  hints[1] = std::uint32_t(x), hints[2] = std::uint32_t(y), hints[3] = std::uint32_t(width),
  hints[4] = std::uint32_t(height);
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
  const xcb_gcontext_t gc = xcb_generate_id(c);
  xcb_create_gc(c, gc, w, 0, nullptr);
  if (mapped) {
    xcb_map_window(c, w);
  } else {
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    std::printf("ready %u\n", w);
    std::fflush(stdout);
  }
  xcb_flush(c);

  bool announced = !mapped;
  return dornak::testing::run_until_stdin_closes(c, [&](const xcb_generic_event_t& e) {
    if ((e.response_type & 0x7f) != XCB_EXPOSE) return;
    paint(c, w, gc, width, height);
    if (!announced) {
      std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));  // a round trip: painted
      std::printf("ready %u\n", w);
      std::fflush(stdout);
      announced = true;
    }
  });
}
