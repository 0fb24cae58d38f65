// Offscreen pixels on X11: the root window's background, windows' compositor pixmaps, and windows
// redirected and repainted for their capture (Composite and Damage).
#include "capture/platform/x11_offscreen.h"

#include <poll.h>
#include <xcb/composite.h>
#include <xcb/damage.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "capture/platform/x11_reply.h"
#include "core/geometry.h"

namespace dornak::capture::platform {

namespace {

using imaging::PixelRect;
using Clock = std::chrono::steady_clock;

// Pixmaps smaller than this many pixels are read whole and tiled here; larger ones are read where
// the patch lies.
constexpr std::uint64_t kWholeTileLimit = std::uint64_t(4096) * 4096;

// One image's pixels: B G R and X (depth 24) or premultiplied A (depth 32), 4 bytes each.
struct Pixels {
  Reply<xcb_get_image_reply_t> reply;
  std::uint32_t width = 0;
  const std::uint8_t* data() const { return xcb_get_image_data(reply.ptr); }
};

std::int64_t floor_mod(std::int64_t value, std::int64_t by) { return ((value % by) + by) % by; }

}  // namespace

struct Offscreen::State {
  xcb_connection_t* conn = nullptr;
  xcb_window_t root = 0;
  std::uint8_t depth = 0;
  bool composite = false;
  bool damage = false;
  std::uint8_t damage_event = 0;
  xcb_atom_t wallpaper_atoms[2] = {0, 0};  // _XROOTPMAP_ID, ESETROOT_PMAP_ID

  xcb_atom_t atom(const char* name) {
    auto r = reply<xcb_intern_atom_reply_t>(conn, xcb_intern_atom(conn, 0, std::uint16_t(std::strlen(name)), name),
                                            xcb_intern_atom_reply);
    return r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
  }

  // The pixels of `r` (drawable coordinates); none when the drawable has gone or is not 24/32-bit.
  std::optional<Pixels> image(xcb_drawable_t drawable, std::int64_t x, std::int64_t y, std::uint32_t w,
                              std::uint32_t h) {
    if (w == 0 || h == 0 || w > 32767 || h > 32767) return std::nullopt;
    auto r = reply<xcb_get_image_reply_t>(conn,
                                          xcb_get_image(conn, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, std::int16_t(x),
                                                        std::int16_t(y), std::uint16_t(w), std::uint16_t(h), ~0u),
                                          xcb_get_image_reply);
    if (!r || (r->depth != 24 && r->depth != 32)) return std::nullopt;
    if (std::size_t(xcb_get_image_data_length(r.ptr)) < std::size_t(w) * h * 4) return std::nullopt;
    return Pixels{std::move(r), w};
  }

  // Lays `pixels`, whose top-left corner lies at root pixel (x, y), over the patch where they
  // meet; a 32-bit window's translucent pixels over what is there.
  static void lay(const Pixels& pixels, std::uint32_t height, std::int64_t x, std::int64_t y, bool alpha,
                  Patch& patch) {
    const PixelRect meet = geometry::intersect(patch.region, PixelRect{x, y, pixels.width, height});
    for (std::uint32_t row = 0; row < meet.height; ++row) {
      const std::uint8_t* s =
          pixels.data() + (std::size_t(meet.y - y + row) * pixels.width + std::size_t(meet.x - x)) * 4;
      std::uint8_t* d =
          patch.bgrx.data() +
          (std::size_t(meet.y - patch.region.y + row) * patch.region.width + std::size_t(meet.x - patch.region.x)) * 4;
      if (!alpha) {
        std::memcpy(d, s, std::size_t(meet.width) * 4);
        continue;
      }
      for (std::uint32_t i = 0; i < meet.width; ++i, s += 4, d += 4) {
        const unsigned a = s[3];
        for (int c = 0; c < 3; ++c) d[c] = std::uint8_t(s[c] + d[c] * (255 - a) / 255);
      }
    }
  }

  // The wallpaper pixmap `pixmap` tiled over the patch from the root's origin.
  bool paint_tiled(xcb_pixmap_t pixmap, Patch& patch) {
    auto g = reply<xcb_get_geometry_reply_t>(conn, xcb_get_geometry(conn, pixmap), xcb_get_geometry_reply);
    if (!g || g->depth != depth || g->width == 0 || g->height == 0) return false;
    const PixelRect& r = patch.region;
    if (r.x + r.width <= g->width && r.y + r.height <= g->height) {  // the usual: one screen-sized picture
      auto pixels = image(pixmap, r.x, r.y, r.width, r.height);
      if (!pixels) return false;
      lay(*pixels, r.height, r.x, r.y, false, patch);
      return true;
    }
    if (std::uint64_t(g->width) * g->height > kWholeTileLimit) return false;
    auto tile = image(pixmap, 0, 0, g->width, g->height);
    if (!tile) return false;
    for (std::uint32_t row = 0; row < r.height; ++row) {
      const std::uint8_t* line = tile->data() + std::size_t(floor_mod(r.y + row, g->height)) * g->width * 4;
      std::uint8_t* d = patch.bgrx.data() + std::size_t(row) * r.width * 4;
      for (std::uint32_t i = 0; i < r.width; ++i, d += 4) {
        std::memcpy(d, line + std::size_t(floor_mod(r.x + i, g->width)) * 4, 4);
      }
    }
    return true;
  }

  // What the server paints the root with: a window of ours with the background of its parent,
  // redirected offscreen before it is mapped, so it never shows and the server paints that
  // background into its pixmap. Under a compositing manager the screen shows the manager's
  // picture of the desktop, not this.
  bool paint_own_background(Patch& patch, bool composited) {
    if (!composite || composited) return false;
    const PixelRect& r = patch.region;
    const xcb_window_t window = xcb_generate_id(conn);
    const std::uint32_t values[] = {XCB_BACK_PIXMAP_PARENT_RELATIVE, 1};
    if (!succeeded(conn, xcb_create_window_checked(conn, XCB_COPY_FROM_PARENT, window, root, std::int16_t(r.x),
                                                   std::int16_t(r.y), std::uint16_t(r.width), std::uint16_t(r.height),
                                                   0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                                                   XCB_CW_BACK_PIXMAP | XCB_CW_OVERRIDE_REDIRECT, values))) {
      return false;
    }
    // A compositing manager that redirects every window of the root already holds this one: then
    // it would show, so it is not mapped.
    bool painted = false;
    if (succeeded(conn, xcb_composite_redirect_window_checked(conn, window, XCB_COMPOSITE_REDIRECT_MANUAL))) {
      xcb_map_window(conn, window);
      const xcb_pixmap_t pixmap = xcb_generate_id(conn);
      if (succeeded(conn, xcb_composite_name_window_pixmap_checked(conn, window, pixmap))) {
        if (auto pixels = image(pixmap, 0, 0, r.width, r.height)) {
          lay(*pixels, r.height, r.x, r.y, false, patch);
          painted = true;
        }
        xcb_free_pixmap(conn, pixmap);
      }
    }
    xcb_destroy_window(conn, window);
    xcb_flush(conn);
    return painted;
  }

  // The compositor's pixmap of `window` where it meets `area` (root pixels), laid over the patch.
  bool paint_from_pixmap(xcb_window_t window, const PixelRect& window_px, const PixelRect& area, Patch& patch) {
    const PixelRect meet = geometry::intersect(window_px, area);
    if (!meet.width || !meet.height) return true;
    const xcb_pixmap_t pixmap = xcb_generate_id(conn);
    if (!succeeded(conn, xcb_composite_name_window_pixmap_checked(conn, window, pixmap))) return false;
    auto g = reply<xcb_get_geometry_reply_t>(conn, xcb_get_geometry(conn, pixmap), xcb_get_geometry_reply);
    auto pixels = image(pixmap, meet.x - window_px.x, meet.y - window_px.y, meet.width, meet.height);
    xcb_free_pixmap(conn, pixmap);
    if (!g || !pixels) return false;
    lay(*pixels, meet.height, meet.x, meet.y, g->depth == 32, patch);
    return true;
  }

  // Where `client` lies inside `top_level`, in the top-level window's pixels.
  std::optional<PixelRect> client_area(xcb_window_t top_level, xcb_window_t client) {
    auto g = reply<xcb_get_geometry_reply_t>(conn, xcb_get_geometry(conn, client), xcb_get_geometry_reply);
    if (!g) return std::nullopt;
    if (client == top_level) return PixelRect{0, 0, g->width, g->height};
    auto t = reply<xcb_translate_coordinates_reply_t>(conn, xcb_translate_coordinates(conn, client, top_level, 0, 0),
                                                      xcb_translate_coordinates_reply);
    if (!t) return std::nullopt;
    return PixelRect{t->dst_x, t->dst_y, g->width, g->height};
  }

  // Waits until the damage `watched` has covered every pixel of `area` of its window, or the
  // deadline passes.
  bool painted_over(xcb_damage_damage_t watched, const PixelRect& area, Clock::time_point deadline) {
    std::vector<bool> painted(std::size_t(area.width) * area.height, false);
    std::size_t left_to_paint = painted.size();
    const int fd = xcb_get_file_descriptor(conn);
    for (;;) {
      while (xcb_generic_event_t* event = xcb_poll_for_event(conn)) {
        if ((event->response_type & 0x7f) == damage_event + XCB_DAMAGE_NOTIFY) {
          const auto* notify = reinterpret_cast<const xcb_damage_notify_event_t*>(event);
          const PixelRect hit = geometry::intersect(
              area, PixelRect{notify->area.x, notify->area.y, notify->area.width, notify->area.height});
          for (std::uint32_t y = 0; notify->damage == watched && y < hit.height; ++y) {
            const std::size_t row = std::size_t(hit.y - area.y + y) * area.width + std::size_t(hit.x - area.x);
            for (std::uint32_t x = 0; x < hit.width; ++x) {
              if (painted[row + x]) continue;
              painted[row + x] = true;
              --left_to_paint;
            }
          }
        }
        std::free(event);
      }
      if (left_to_paint == 0) return true;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0 || xcb_connection_has_error(conn)) return false;
      pollfd p{fd, POLLIN, 0};
      ::poll(&p, 1, int(std::min<long long>(left, 50)));
    }
  }

  CaptureResult<Patch> repainted(xcb_window_t top_level, xcb_window_t client, const PixelRect& window_px,
                                 std::chrono::milliseconds limit) {
    if (!composite || !damage) {
      return tl::unexpected(CaptureError::system("Der X-Server hält keine Fensterinhalte außerhalb des Bildschirms"));
    }
    const auto area = client_area(top_level, client);
    if (!area) return tl::unexpected(CaptureError::no_window());
    // Redirected, the window paints into a pixmap of its own; what the screen showed of it, other
    // windows over it included, is only the pixmap's first contents, so the program is asked to
    // paint all of it again (an exposure that paints no background of the server's) and the
    // capture waits until the program's drawing has covered it.
    if (!succeeded(conn, xcb_composite_redirect_window_checked(conn, top_level, XCB_COMPOSITE_REDIRECT_AUTOMATIC))) {
      return tl::unexpected(CaptureError::system("Fenster lässt sich nicht umleiten"));
    }
    // A new damage reports all of its window at once; that report comes before the round trip's
    // answer and is dropped, so only the program's own drawing counts.
    const xcb_damage_damage_t damage_id = xcb_generate_id(conn);
    xcb_damage_create(conn, damage_id, top_level, XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
    std::free(xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), nullptr));
    while (xcb_generic_event_t* event = xcb_poll_for_queued_event(conn)) std::free(event);
    // The request carries 32 bytes whatever the event's own size.
    union {
      xcb_expose_event_t expose;
      char bytes[32];
    } event{};
    event.expose.response_type = XCB_EXPOSE;
    event.expose.window = client;
    event.expose.width = std::uint16_t(area->width);
    event.expose.height = std::uint16_t(area->height);
    xcb_send_event(conn, 0, client, XCB_EVENT_MASK_EXPOSURE, event.bytes);
    xcb_flush(conn);
    const bool painted = painted_over(damage_id, *area, Clock::now() + limit);

    std::optional<Patch> patch;
    if (painted) {
      Patch whole(window_px);
      if (paint_from_pixmap(top_level, window_px, window_px, whole)) patch = std::move(whole);
    }
    xcb_damage_destroy(conn, damage_id);
    xcb_composite_unredirect_window(conn, top_level, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
    xcb_flush(conn);
    if (!painted) return tl::unexpected(CaptureError::system(std::string(kNotRepaintedText)));
    if (!patch) return tl::unexpected(CaptureError::no_window());
    return std::move(*patch);
  }
};

Offscreen::Offscreen(xcb_connection_t* conn, xcb_window_t root, std::uint8_t depth)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.conn = conn;
  s.root = root;
  s.depth = depth;
  s.wallpaper_atoms[0] = s.atom("_XROOTPMAP_ID");
  s.wallpaper_atoms[1] = s.atom("ESETROOT_PMAP_ID");
  const xcb_query_extension_reply_t* composite = xcb_get_extension_data(conn, &xcb_composite_id);
  if (composite && composite->present) {
    auto version = reply<xcb_composite_query_version_reply_t>(conn, xcb_composite_query_version(conn, 0, 2),
                                                              xcb_composite_query_version_reply);
    s.composite = version && (version->major_version > 0 || version->minor_version >= 2);
  }
  const xcb_query_extension_reply_t* damage = xcb_get_extension_data(conn, &xcb_damage_id);
  if (damage && damage->present) {
    auto version = reply<xcb_damage_query_version_reply_t>(conn, xcb_damage_query_version(conn, 1, 1),
                                                           xcb_damage_query_version_reply);
    s.damage = bool(version);
    s.damage_event = damage->first_event;
  }
}

Offscreen::~Offscreen() = default;

bool Offscreen::composited(xcb_window_t top_level) {
  State& s = *state_;
  if (!s.composite) return false;
  const xcb_pixmap_t pixmap = xcb_generate_id(s.conn);
  if (!succeeded(s.conn, xcb_composite_name_window_pixmap_checked(s.conn, top_level, pixmap))) return false;
  xcb_free_pixmap(s.conn, pixmap);
  return true;
}

bool Offscreen::paint_root_background(Patch& patch, bool composited) {
  State& s = *state_;
  for (xcb_atom_t atom : s.wallpaper_atoms) {
    if (atom == XCB_ATOM_NONE) continue;
    auto r = reply<xcb_get_property_reply_t>(s.conn, xcb_get_property(s.conn, 0, s.root, atom, XCB_ATOM_PIXMAP, 0, 1),
                                             xcb_get_property_reply);
    if (!r || r->format != 32 || xcb_get_property_value_length(r.ptr) < 4) continue;
    xcb_pixmap_t pixmap = 0;
    std::memcpy(&pixmap, xcb_get_property_value(r.ptr), 4);
    if (pixmap != XCB_NONE && s.paint_tiled(pixmap, patch)) return true;  // a stale id names no pixmap
  }
  return s.paint_own_background(patch, composited);
}

bool Offscreen::paint_window(xcb_window_t top_level, const PixelRect& window_px, Patch& patch) {
  return state_->composite && state_->paint_from_pixmap(top_level, window_px, patch.region, patch);
}

CaptureResult<Patch> Offscreen::window_contents(xcb_window_t top_level, xcb_window_t client, const PixelRect& window_px,
                                                std::chrono::milliseconds limit) {
  State& s = *state_;
  if (!window_px.width || !window_px.height) return tl::unexpected(CaptureError::no_window());
  if (s.composite) {  // kept by a compositing manager: its own pixels, whatever covers it
    Patch kept(window_px);
    if (s.paint_from_pixmap(top_level, window_px, window_px, kept)) return kept;
  }
  return s.repainted(top_level, client, window_px, limit);
}

}  // namespace dornak::capture::platform
