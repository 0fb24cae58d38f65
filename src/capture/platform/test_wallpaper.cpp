// A wallpaper setter for the desktop tests, as hsetroot or feh set one on a desktop without a
// desktop window: a pixmap of the test pattern becomes the root window's background and is named
// in _XROOTPMAP_ID and ESETROOT_PMAP_ID. It says "ready" on standard output once the root shows it
// and takes it away again (a plain background) when its standard input ends.
//
//   capture_test_wallpaper [TILE_WIDTH TILE_HEIGHT]   (default: one tile the size of the screen)
//
// The pattern is that of capture_test_window: at pixel (x, y) of the tile the colour
// R = 7x mod 256, G = 3y mod 256, B = (x xor y) mod 256.
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/x_test_window.h"

int main(int argc, char** argv) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) return 3;
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const int width = argc >= 3 ? std::atoi(argv[1]) : screen->width_in_pixels;
  const int height = argc >= 3 ? std::atoi(argv[2]) : screen->height_in_pixels;
  if (width <= 0 || height <= 0 || (screen->root_depth != 24 && screen->root_depth != 32)) return 2;

  const xcb_pixmap_t pixmap = xcb_generate_id(c);
  xcb_create_pixmap(c, screen->root_depth, pixmap, screen->root, std::uint16_t(width), std::uint16_t(height));
  const xcb_gcontext_t gc = xcb_generate_id(c);
  xcb_create_gc(c, gc, pixmap, 0, nullptr);
  // In bands of rows that fit into one request.
  const std::size_t row_bytes = std::size_t(width) * 4;
  const std::size_t limit = std::size_t(xcb_get_maximum_request_length(c)) * 4 - 64;
  const int band = std::max(1, int(limit / row_bytes));
  std::vector<std::uint8_t> pixels;
  for (int top = 0; top < height; top += band) {
    const int rows = std::min(band, height - top);
    pixels.assign(row_bytes * std::size_t(rows), 0);
    for (int y = 0; y < rows; ++y) {
      for (int x = 0; x < width; ++x) {
        std::uint8_t* p = &pixels[std::size_t(y) * row_bytes + std::size_t(x) * 4];
        const int py = top + y;
        p[0] = std::uint8_t((x ^ py) & 255), p[1] = std::uint8_t((py * 3) & 255), p[2] = std::uint8_t((x * 7) & 255);
      }
    }
    xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, std::uint16_t(width), std::uint16_t(rows), 0,
                  std::int16_t(top), 0, screen->root_depth, std::uint32_t(pixels.size()), pixels.data());
  }
  const xcb_atom_t names[] = {dornak::testing::atom(c, "_XROOTPMAP_ID"), dornak::testing::atom(c, "ESETROOT_PMAP_ID")};
  for (xcb_atom_t name : names) {
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, screen->root, name, XCB_ATOM_PIXMAP, 32, 1, &pixmap);
  }
  xcb_change_window_attributes(c, screen->root, XCB_CW_BACK_PIXMAP, &pixmap);
  xcb_clear_area(c, 0, screen->root, 0, 0, 0, 0);
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));  // a round trip: shown
  std::printf("ready %u\n", pixmap);
  std::fflush(stdout);

  char buffer[64];
  while (read(0, buffer, sizeof buffer) > 0) {
  }
  for (xcb_atom_t name : names) xcb_delete_property(c, screen->root, name);
  xcb_change_window_attributes(c, screen->root, XCB_CW_BACK_PIXEL, &screen->black_pixel);
  xcb_clear_area(c, 0, screen->root, 0, 0, 0, 0);
  xcb_free_pixmap(c, pixmap);
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  xcb_disconnect(c);
  return 0;
}
