// The capture source on X11: RandR monitors, the EWMH stacking list or the window tree, pointer,
// active window, and pixels through the MIT-SHM grabber. One worker thread serves the requests in
// order on the source's connections.
#include "capture/platform/x11_source.h"

#include <unistd.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <optional>
#include <thread>

#include "capture/platform/shm_grabber.h"
#include "capture/platform/x11_offscreen.h"
#include "capture/platform/x11_reply.h"
#include "core/ascii.h"
#include "core/geometry.h"
#include "core/log.h"

namespace dornak::capture::platform {

namespace {

constexpr std::string_view kLogTarget = logging::target<"capture::platform">;
// How long a window captured on its own is given to paint itself again.
constexpr std::chrono::milliseconds kRepaintLimit{1500};

CaptureError connection_lost() { return CaptureError::system("Verbindung zur X-Anzeige verloren"); }

}  // namespace

double x11_scale_from_environment() {
  const char* value = std::getenv("GDK_SCALE");
  if (!value) return 1;
  char* end = nullptr;
  const long scale = std::strtol(value, &end, 10);
  return end != value && *end == '\0' && scale >= 1 && scale <= 4 ? double(scale) : 1;
}

struct X11Source::State {
  X11Options options;
  xcb_connection_t* conn = nullptr;
  xcb_window_t root = 0;
  std::uint32_t root_width = 0, root_height = 0;
  double scale = 1;
  std::int64_t own_pid = getpid();
  std::unique_ptr<ShmGrabber> grabber;
  std::unique_ptr<Offscreen> offscreen;

  xcb_atom_t client_list_stacking = 0, supporting_wm_check = 0, wm_pid = 0, wm_name = 0, utf8 = 0, window_type = 0,
             type_normal = 0, type_dialog = 0, wm_state_net = 0, state_hidden = 0, state_above = 0, active_window = 0,
             wm_state = 0;

  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> queue;
  bool stopping = false;
  std::thread worker;

  ~State() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
      queue.clear();  // unanswered completions are released: their waiters see Timeout
    }
    wake.notify_all();
    if (worker.joinable()) worker.join();
    grabber.reset();
    offscreen.reset();
    if (conn) xcb_disconnect(conn);
  }

  void run() {
    auto last_job = std::chrono::steady_clock::now();
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex);
        const auto ready = [&] { return stopping || !queue.empty(); };
        if (grabber && grabber->keeps_memory()) {
          // Once grabs have stopped for the hold, what the grabber keeps for the next goes.
          if (!wake.wait_until(lock, last_job + options.hold_memory, ready)) {
            lock.unlock();
            grabber->release_kept();
            continue;
          }
        } else {
          wake.wait(lock, ready);
        }
        if (stopping) return;
        job = std::move(queue.front());
        queue.pop_front();
      }
      try {
        job();
      } catch (const std::exception& e) {
        logging::error(kLogTarget, "Abfrage der X-Anzeige fehlgeschlagen: {}", e.what());
      }
      last_job = std::chrono::steady_clock::now();
    }
  }

  void post(std::function<void()> job) {
    {
      std::lock_guard lock(mutex);
      if (stopping) return;
      queue.push_back(std::move(job));
    }
    wake.notify_one();
  }

  bool lost() const { return xcb_connection_has_error(conn) != 0; }

  xcb_atom_t atom(const char* name) {
    auto r = reply<xcb_intern_atom_reply_t>(conn, xcb_intern_atom(conn, 0, std::uint16_t(std::strlen(name)), name),
                                            xcb_intern_atom_reply);
    return r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
  }

  // A property's raw value, empty when it is missing or the window has gone.
  std::string property(xcb_window_t w, xcb_atom_t property, xcb_atom_t type, std::uint32_t longs = 4096) {
    auto r = reply<xcb_get_property_reply_t>(conn, xcb_get_property(conn, 0, w, property, type, 0, longs),
                                             xcb_get_property_reply);
    if (!r || r->format == 0) return {};
    return std::string(static_cast<const char*>(xcb_get_property_value(r.ptr)),
                       std::size_t(xcb_get_property_value_length(r.ptr)));  // in bytes
  }
  // A window's title: _NET_WM_NAME (UTF-8) where set, else WM_NAME, which as type STRING is
  // Latin-1 by the X conventions; other encodings are taken as they are.
  std::string title(xcb_window_t w) {
    std::string name = property(w, wm_name, utf8);
    if (!name.empty()) return name;
    auto r = reply<xcb_get_property_reply_t>(
        conn, xcb_get_property(conn, 0, w, XCB_ATOM_WM_NAME, XCB_ATOM_ANY, 0, 4096), xcb_get_property_reply);
    if (!r || r->format != 8) return {};
    const auto* bytes = static_cast<const unsigned char*>(xcb_get_property_value(r.ptr));
    const std::size_t size = std::size_t(xcb_get_property_value_length(r.ptr));
    if (r->type != XCB_ATOM_STRING) return std::string(reinterpret_cast<const char*>(bytes), size);
    for (std::size_t i = 0; i < size; ++i) {
      if (bytes[i] < 0x80) {
        name += char(bytes[i]);
      } else {
        name += char(0xc0 | bytes[i] >> 6);
        name += char(0x80 | (bytes[i] & 0x3f));
      }
    }
    return name;
  }

  std::vector<std::uint32_t> cardinals(xcb_window_t w, xcb_atom_t property, xcb_atom_t type) {
    const std::string raw = this->property(w, property, type);
    std::vector<std::uint32_t> out(raw.size() / 4);
    if (!out.empty()) std::memcpy(out.data(), raw.data(), out.size() * 4);
    return out;
  }

  std::vector<Display> displays() {
    std::vector<Display> out;
    auto monitors = reply<xcb_randr_get_monitors_reply_t>(conn, xcb_randr_get_monitors(conn, root, 1),
                                                          xcb_randr_get_monitors_reply);
    if (monitors) {
      for (auto it = xcb_randr_get_monitors_monitors_iterator(monitors.ptr); it.rem; xcb_randr_monitor_info_next(&it)) {
        const xcb_randr_monitor_info_t* m = it.data;
        Display d;
        d.id = m->name;
        d.pixels = {m->x, m->y, m->width, m->height};
        d.pixels = intersect(d.pixels, {0, 0, root_width, root_height});
        if (d.pixels.width == 0 || d.pixels.height == 0) continue;
        d.frame = points_from_pixels(d.pixels, scale);
        d.scale = scale;
        auto name = reply<xcb_get_atom_name_reply_t>(conn, xcb_get_atom_name(conn, m->name), xcb_get_atom_name_reply);
        if (name) d.name.assign(xcb_get_atom_name_name(name.ptr), std::size_t(xcb_get_atom_name_name_length(name.ptr)));
        if (m->primary) {
          out.insert(out.begin(), d);
        } else {
          out.push_back(d);
        }
      }
    }
    if (out.empty()) {  // no RandR: the whole screen is one display
      Display d;
      d.pixels = {0, 0, root_width, root_height};
      d.frame = points_from_pixels(d.pixels, scale);
      d.scale = scale;
      d.name = "screen";
      out.push_back(d);
    }
    return out;
  }

  // The window manager's check window, when one runs that speaks EWMH.
  bool has_window_manager() {
    auto check = cardinals(root, supporting_wm_check, XCB_ATOM_WINDOW);
    if (check.empty()) return false;
    auto self = cardinals(check[0], supporting_wm_check, XCB_ATOM_WINDOW);
    return !self.empty() && self[0] == check[0];  // a stale property names a window that has gone
  }

  // The child of the root that holds `w` (its frame under a reparenting window manager).
  std::optional<xcb_window_t> top_level(xcb_window_t w) {
    for (int depth = 0; depth < 16; ++depth) {
      auto tree = reply<xcb_query_tree_reply_t>(conn, xcb_query_tree(conn, w), xcb_query_tree_reply);
      if (!tree) return std::nullopt;
      if (tree->parent == root || tree->parent == XCB_WINDOW_NONE) return w;
      w = tree->parent;
    }
    return std::nullopt;
  }

  // Describes one client window; none when it has gone meanwhile.
  std::optional<Window> describe(xcb_window_t client, bool managed) {
    auto attributes = reply<xcb_get_window_attributes_reply_t>(conn, xcb_get_window_attributes(conn, client),
                                                               xcb_get_window_attributes_reply);
    if (!attributes) return std::nullopt;
    auto frame_window = managed ? top_level(client) : std::optional<xcb_window_t>(client);
    if (!frame_window) return std::nullopt;
    auto geometry =
        reply<xcb_get_geometry_reply_t>(conn, xcb_get_geometry(conn, *frame_window), xcb_get_geometry_reply);
    if (!geometry) return std::nullopt;

    Window w;
    w.id = client;
    w.frame_window = *frame_window;
    const std::uint32_t border = geometry->border_width;
    w.frame = geometry::points_from_pixels(
        {geometry->x, geometry->y, geometry->width + 2 * border, geometry->height + 2 * border}, scale);
    const auto states = cardinals(client, wm_state_net, XCB_ATOM_ATOM);
    const bool hidden = std::find(states.begin(), states.end(), state_hidden) != states.end();
    w.on_screen = attributes->map_state == XCB_MAP_STATE_VIEWABLE && !hidden;

    // Ordinary windows are layer 0; popups that bypass the window manager, panels, docks, menus,
    // tooltips, notifications and windows kept above the others are not.
    const auto types = cardinals(client, window_type, XCB_ATOM_ATOM);
    if (attributes->override_redirect) {
      w.layer = 101;
    } else if (!types.empty() && types[0] != type_normal && types[0] != type_dialog) {
      w.layer = 20;
    } else if (std::find(states.begin(), states.end(), state_above) != states.end()) {
      w.layer = 3;
    }

    const auto pid = cardinals(client, wm_pid, XCB_ATOM_CARDINAL);
    const std::string wm_class = property(client, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING);
    const std::string instance = wm_class.substr(0, wm_class.find('\0'));
    std::string klass = wm_class.size() > instance.size() + 1 ? wm_class.substr(instance.size() + 1) : "";
    if (auto nul = klass.find('\0'); nul != std::string::npos) klass.resize(nul);
    if (!pid.empty() || !wm_class.empty()) {
      Owner owner;
      owner.pid = pid.empty() ? -1 : std::int64_t(pid[0]);
      owner.app = !klass.empty() ? klass : instance;
      owner.ours = owner.pid == own_pid || (!klass.empty() && ascii::iequals(klass, options.own_wm_class));
      w.owner = owner;
    }
    w.title = title(client);
    return w;
  }

  Content content() {
    Content c;
    c.displays = displays();
    std::vector<xcb_window_t> stacking;  // bottom to top
    const bool managed = has_window_manager();
    if (managed) {
      for (auto id : cardinals(root, client_list_stacking, XCB_ATOM_WINDOW)) stacking.push_back(id);
    }
    if (!managed || stacking.empty()) {
      auto tree = reply<xcb_query_tree_reply_t>(conn, xcb_query_tree(conn, root), xcb_query_tree_reply);
      if (tree) {
        const xcb_window_t* children = xcb_query_tree_children(tree.ptr);
        stacking.assign(children, children + xcb_query_tree_children_length(tree.ptr));
      }
    }
    for (xcb_window_t id : stacking) {
      auto w = describe(id, managed);
      if (!w) continue;
      if (w->on_screen) c.z_order.insert(c.z_order.begin(), w->id);
      c.windows.push_back(std::move(*w));
    }
    return c;
  }

  // Grabs of whole displays leave Dornak's own windows out and lie in shared memory, where the
  // selection overlay's page maps them.
  CaptureResult<Grab> grab(const imaging::PixelRect& wanted, bool cursor, bool whole_display) {
    const auto rect = intersect(wanted, {0, 0, root_width, root_height});
    if (rect.width == 0 || rect.height == 0) {
      return tl::unexpected(CaptureError::system("Bereich liegt außerhalb des Bildschirms"));
    }
    // Our windows as they stand before the screen is read as well as after: one that goes while it
    // is read (the welcome closing as the area capture it started freezes the screen) is in the
    // picture, though no longer in the list after.
    std::vector<Window> ours_before;
    if (whole_display) {
      for (Window& w : content().windows)
        if (w.on_screen && w.owner && w.owner->ours) ours_before.push_back(std::move(w));
    }
    // A whole display goes straight into shared memory of its own; else through the grabber's.
    std::optional<imaging::PixelBuffer> memory;
    CaptureResult<FrameView> frame = tl::unexpected(CaptureError::system(kUnknownFailure));
    if (whole_display) {
      imaging::PixelBuffer buffer = imaging::PixelBuffer::allocate_shared(std::size_t(rect.width) * rect.height * 4);
      if (buffer.fd() >= 0) {
        frame = grabber->grab_into(rect, buffer.fd(), buffer.data());
        if (frame) memory = std::move(buffer);
      }
    }
    if (!memory) frame = grabber->grab(rect, false);
    if (!frame) return tl::unexpected(frame.error());
    if (whole_display) leave_out_own_windows(*frame, rect, ours_before);
    if (cursor) grabber->draw_cursor(*frame, rect.x, rect.y);
    if (memory) return Grab{image_in_place(*frame, std::move(*memory)), scale};
    return Grab{image_from_frame(*frame, whole_display), scale};
  }

  // Dornak's own windows are left out of display captures: where one shows, what lies beneath it
  // is painted in its place, the root window's background first, then every other window bottom
  // to top from the pixmap in which a compositing manager keeps it. Without a compositing manager
  // a window beneath ours has its pixels nowhere but on the screen, under ours: there our window
  // stays in the capture as the screen shows it, never a hole.
  void leave_out_own_windows(FrameView frame, const imaging::PixelRect& area, const std::vector<Window>& ours_before) {
    const Content c = content();
    std::vector<imaging::PixelRect> own;
    std::vector<xcb_window_t> own_ids;
    xcb_window_t one_of_ours = 0;
    const auto take = [&](const Window& w) {
      if (!w.on_screen || !w.owner || !w.owner->ours) return;
      own_ids.push_back(w.id);
      const auto r = intersect(pixels_from_points(w.frame, scale), area);
      if (r.width && r.height && std::find(own.begin(), own.end(), r) == own.end()) own.push_back(r);
      if (w.frame_window) one_of_ours = w.frame_window;
    };
    std::for_each(ours_before.begin(), ours_before.end(), take);
    std::for_each(c.windows.begin(), c.windows.end(), take);
    if (own.empty()) return;
    const bool composited = offscreen->composited(one_of_ours);
    for (const auto& region : own) {
      // Other programs' windows there, bottom to top (those above ours among them).
      std::vector<std::pair<xcb_window_t, imaging::PixelRect>> others;
      for (const Window& w : c.windows) {
        if (!w.on_screen || !w.frame_window || (w.owner && w.owner->ours)) continue;
        // One of ours that went while it was listed lost its owner's marks on the way.
        if (std::find(own_ids.begin(), own_ids.end(), w.id) != own_ids.end()) continue;
        const auto frame_px = pixels_from_points(w.frame, scale);
        const auto overlap = intersect(frame_px, region);
        if (overlap.width && overlap.height) others.emplace_back(w.frame_window, frame_px);
      }
      if (!others.empty() && !composited) continue;
      Patch patch(region);
      if (!offscreen->paint_root_background(patch, composited)) {
        logging::debug(kLogTarget, "Hintergrund des Bildschirms nicht lesbar");
        continue;
      }
      const bool painted = std::all_of(others.begin(), others.end(), [&](const auto& other) {
        return offscreen->paint_window(other.first, other.second, patch);
      });
      if (!painted) {
        logging::debug(kLogTarget, "Ein Fenster unter einem eigenen hat kein Abbild außerhalb des Bildschirms");
        continue;
      }
      for (std::uint32_t y = 0; y < region.height; ++y) {
        std::memcpy(frame.data + std::size_t(region.y - area.y + y) * frame.stride + std::size_t(region.x - area.x) * 4,
                    &patch.bgrx[std::size_t(y) * region.width * 4], std::size_t(region.width) * 4);
      }
    }
  }

  // A window's own pixels, also where others cover it; an error rather than the pixels of
  // whatever covers it or was drawn over it last.
  CaptureResult<Grab> grab_window(const Window& window, bool cursor) {
    const auto rect = pixels_from_points(window.frame, scale);
    const xcb_window_t top = window.frame_window ? window.frame_window : window.id;
    auto contents = offscreen->window_contents(top, window.id, rect, kRepaintLimit);
    if (!contents) return tl::unexpected(lost() ? connection_lost() : contents.error());
    FrameView view = contents->view();
    if (cursor) grabber->draw_cursor(view, rect.x, rect.y);
    return Grab{image_from_frame(view), scale};
  }

  Frontmost frontmost() {
    Frontmost f;
    std::optional<xcb_window_t> window;
    if (has_window_manager()) {
      auto active = cardinals(root, active_window, XCB_ATOM_WINDOW);
      if (!active.empty() && active[0] != XCB_WINDOW_NONE) window = active[0];
    } else {
      auto focus = reply<xcb_get_input_focus_reply_t>(conn, xcb_get_input_focus(conn), xcb_get_input_focus_reply);
      if (focus && focus->focus != XCB_WINDOW_NONE && focus->focus != XCB_INPUT_FOCUS_POINTER_ROOT &&
          focus->focus != root) {
        window = top_level(focus->focus);
      }
    }
    if (!window) return f;
    f.window = *window;
    auto pid = cardinals(*window, wm_pid, XCB_ATOM_CARDINAL);
    if (!pid.empty()) f.pid = std::int64_t(pid[0]);
    return f;
  }
};

X11Source::X11Source(std::unique_ptr<State> state) : state_(std::move(state)) {}
X11Source::~X11Source() = default;

CaptureResult<std::unique_ptr<X11Source>> X11Source::open(X11Options options) {
  auto state = std::make_unique<State>();
  state->options = std::move(options);
  const char* name = state->options.display_name.empty() ? nullptr : state->options.display_name.c_str();
  auto screen = connect_screen(name, &state->conn);
  if (!screen) return tl::unexpected(screen.error());
  state->root = screen->root;
  state->root_width = screen->width;
  state->root_height = screen->height;
  state->scale = x11_scale_from_environment();
  auto grabber = ShmGrabber::open(name);
  if (!grabber) return tl::unexpected(grabber.error());
  state->grabber = std::move(*grabber);

  State& s = *state;
  s.client_list_stacking = s.atom("_NET_CLIENT_LIST_STACKING");
  s.supporting_wm_check = s.atom("_NET_SUPPORTING_WM_CHECK");
  s.wm_pid = s.atom("_NET_WM_PID");
  s.wm_name = s.atom("_NET_WM_NAME");
  s.utf8 = s.atom("UTF8_STRING");
  s.window_type = s.atom("_NET_WM_WINDOW_TYPE");
  s.type_normal = s.atom("_NET_WM_WINDOW_TYPE_NORMAL");
  s.type_dialog = s.atom("_NET_WM_WINDOW_TYPE_DIALOG");
  s.wm_state_net = s.atom("_NET_WM_STATE");
  s.state_hidden = s.atom("_NET_WM_STATE_HIDDEN");
  s.state_above = s.atom("_NET_WM_STATE_ABOVE");
  s.active_window = s.atom("_NET_ACTIVE_WINDOW");
  s.wm_state = s.atom("WM_STATE");
  s.offscreen = std::make_unique<Offscreen>(s.conn, s.root, screen->depth);
  if (s.lost()) return tl::unexpected(CaptureError::system("Verbindung zur X-Anzeige verloren"));
  s.worker = std::thread([&s] { s.run(); });
  return std::unique_ptr<X11Source>(new X11Source(std::move(state)));
}

void X11Source::content(Completion<Content> done) {
  state_->post([s = state_.get(), done = std::move(done)] {
    Content c = s->content();
    done(s->lost() ? CaptureResult<Content>(tl::unexpected(connection_lost())) : CaptureResult<Content>(std::move(c)));
  });
}

void X11Source::grab_display(const Display& display, bool cursor, Completion<Grab> done) {
  state_->post(
      [s = state_.get(), rect = display.pixels, cursor, done = std::move(done)] { done(s->grab(rect, cursor, true)); });
}

void X11Source::grab_window(const Window& window, bool cursor, Completion<Grab> done) {
  state_->post([s = state_.get(), window, cursor, done = std::move(done)] { done(s->grab_window(window, cursor)); });
}

void X11Source::pointer(Completion<Point> done) {
  state_->post([s = state_.get(), done = std::move(done)] {
    auto p = reply<xcb_query_pointer_reply_t>(s->conn, xcb_query_pointer(s->conn, s->root), xcb_query_pointer_reply);
    if (!p) {
      done(tl::unexpected(s->lost() ? connection_lost() : CaptureError::system(kUnknownFailure)));
      return;
    }
    done(Point{p->root_x / s->scale, p->root_y / s->scale});
  });
}

void X11Source::frontmost(Completion<Frontmost> done) {
  state_->post([s = state_.get(), done = std::move(done)] {
    Frontmost f = s->frontmost();
    done(s->lost() ? CaptureResult<Frontmost>(tl::unexpected(connection_lost())) : CaptureResult<Frontmost>(f));
  });
}

}  // namespace dornak::capture::platform
