// MIT-SHM grabbing of root-window pixels, with GetImage as the fallback and the XFixes cursor.
#include "capture/platform/shm_grabber.h"

#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace dornak::capture::platform {

namespace {
// A request can end without a reply and without an error, for instance when the connection breaks;
// the text then carries the number 0.
std::string x_error_text(const xcb_generic_error_t* error) {
  return "X-Fehler " + std::to_string(error ? error->error_code : 0);
}
}  // namespace

// Owns what the grabber holds: the connection, its own segment, the attached foreign memory and
// the last GetImage reply. Since open() fills it step by step, the destructor copes with a state
// that is only partly set up.
struct ShmGrabber::State {
  xcb_connection_t* conn = nullptr;
  xcb_window_t root = 0;
  std::uint32_t root_width = 0, root_height = 0;
  // Set by open() when the extension answers, and cleared for good by the first grab() that cannot
  // get a segment.
  bool shm = false;
  bool shm_fd = false;  // the server maps shared memory we pass as a file descriptor
  bool xfixes = false;
  xcb_shm_seg_t seg = 0;
  std::uint8_t* shm_addr = nullptr;
  std::size_t capacity = 0;
  xcb_get_image_reply_t* plain = nullptr;  // the fallback's last reply, kept as the frame's memory

  // Shared memory that grab_into wrote into, left attached for the next grab into it: the server's
  // first write to each page of a fresh attachment faults (about 200 ms for a 5K screen). The
  // descriptor kept here holds the memory alive, so its inode names that memory and no other.
  struct Attached {
    int fd = -1;
    dev_t device = 0;
    ino_t inode = 0;
    xcb_shm_seg_t seg = 0;
  };
  static constexpr std::size_t kAttachedKept = 2;
  std::vector<Attached> attached;  // the one used last at the end

  // The connection goes last, because the detach requests before it are sent through it.
  ~State() {
    for (const Attached& a : attached) {
      xcb_shm_detach(conn, a.seg);
      ::close(a.fd);
    }
    if (plain) std::free(plain);
    if (shm_addr) {
      xcb_shm_detach(conn, seg);
      shmdt(shm_addr);
    }
    if (conn) xcb_disconnect(conn);
  }

  void drop_segment() {
    if (!shm_addr) return;
    xcb_shm_detach(conn, seg);
    shmdt(shm_addr);
    // The null address is what marks the segment as absent for ensure_segment() and the
    // destructor; `seg` keeps its old number, which is not used while the address is null.
    shm_addr = nullptr;
    capacity = 0;
  }

  // The root window's pixels of `r` written by the server into the segment `into`.
  CaptureResult<void> get_image(const imaging::PixelRect& r, xcb_shm_seg_t into) {
    xcb_generic_error_t* error = nullptr;
    // The server replies after it has written the pixels, so once this returns they are complete
    // in the segment. ~0u asks for all colour planes, and the 0 at the end places the pixels at
    // the segment's first byte. The narrowing casts rely on checked_rect() having run.
    auto* reply = xcb_shm_get_image_reply(
        conn,
        xcb_shm_get_image(conn, root, std::int16_t(r.x), std::int16_t(r.y), std::uint16_t(r.width),
                          std::uint16_t(r.height), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, into, 0),
        &error);
    if (!reply) {
      const std::string text = x_error_text(error);
      std::free(error);
      if (xcb_connection_has_error(conn))
        return tl::unexpected(CaptureError::system("Verbindung zur X-Anzeige verloren"));
      return tl::unexpected(CaptureError::system(text));
    }
    // The reply carries no pixels, just facts about the image, so it can go at once.
    std::free(reply);
    return {};
  }

  // The server's segment for the shared memory `fd`: the one attached before, else a new one.
  CaptureResult<xcb_shm_seg_t> attach(int fd) {
    struct stat file {};
    // The memory is recognised by device and inode, not by the descriptor's number: a number can
    // be reused for other memory, and two descriptors can stand for the same one.
    if (fstat(fd, &file) != 0) return tl::unexpected(CaptureError::system(std::strerror(errno)));
    for (auto it = attached.begin(); it != attached.end(); ++it) {
      if (it->device != file.st_dev || it->inode != file.st_ino) continue;
      // Moves the match to the end and keeps the others in order: with [A, B], a hit on A gives
      // [B, A]. The front is thus the one unused the longest, which the eviction below relies on.
      std::rotate(it, it + 1, attached.end());
      return attached.back().seg;
    }
    // A descriptor of our own, so the caller may close its one while the entry lives on.
    const int kept = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (kept < 0) return tl::unexpected(CaptureError::system(std::strerror(errno)));
    const int sent = fcntl(fd, F_DUPFD_CLOEXEC, 0);  // the connection closes what it sends
    if (sent < 0) {
      ::close(kept);
      return tl::unexpected(CaptureError::system(std::strerror(errno)));
    }
    const xcb_shm_seg_t id = xcb_generate_id(conn);
    // The checked form waits for the server's verdict, so an id that failed is not stored or
    // grabbed into. The final 0 means not read-only: the server has to write here.
    if (xcb_generic_error_t* error = xcb_request_check(conn, xcb_shm_attach_fd_checked(conn, id, sent, 0))) {
      const std::string text = x_error_text(error);
      std::free(error);
      ::close(kept);
      shm_fd = false;  // the server cannot map it: stay with the grabber's own segment
      return tl::unexpected(CaptureError::system(text));
    }
    // Room is made once the new attachment has worked, so a failure leaves the kept ones as they
    // were. With two kept, a third memory pushes out the front one.
    if (attached.size() == kAttachedKept) {
      xcb_shm_detach(conn, attached.front().seg);
      ::close(attached.front().fd);
      attached.erase(attached.begin());
    }
    attached.push_back({kept, file.st_dev, file.st_ino, id});
    return id;
  }

  // A segment of at least `bytes`, made once and grown when needed (a fresh one page-faults).
  bool ensure_segment(std::size_t bytes) {
    // A smaller area reuses the segment: after 640 × 480 (1228800 bytes), 300 × 200 (240000 bytes)
    // fits. A larger one drops it and starts anew, which ends every view into the old memory.
    if (shm_addr && capacity >= bytes) return true;
    drop_segment();
    const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0) return false;
    void* addr = shmat(id, nullptr, 0);
    if (addr == reinterpret_cast<void*>(-1)) {
      shmctl(id, IPC_RMID, nullptr);
      return false;
    }
    seg = xcb_generate_id(conn);
    // The server looks the segment up by its id on its own machine, so a display elsewhere refuses
    // here and grab() turns to GetImage.
    xcb_generic_error_t* error = xcb_request_check(conn, xcb_shm_attach_checked(conn, seg, std::uint32_t(id), 0));
    // Marked for removal now: it lives on while we and the server are attached, and never leaks.
    shmctl(id, IPC_RMID, nullptr);
    if (error) {
      std::free(error);
      shmdt(addr);
      return false;
    }
    // Set once everything has worked; after any failure above, the address stays null and there is
    // nothing to detach later.
    shm_addr = static_cast<std::uint8_t*>(addr);
    capacity = bytes;
    return true;
  }
};

CaptureResult<XScreen> connect_screen(const char* display_name, xcb_connection_t** conn) {
  int screen_number = 0;
  *conn = xcb_connect(display_name, &screen_number);
  if (xcb_connection_has_error(*conn)) return tl::unexpected(CaptureError::system("keine Verbindung zur X-Anzeige"));
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(*conn));
  // Walks to the screen that the display name asks for: ":0.1" gives the number 1 and so one step.
  // If the server has fewer screens, `rem` reaches 0 and the check below reports it.
  for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem) return tl::unexpected(CaptureError::system("X-Bildschirm nicht gefunden"));
  return XScreen{*conn, it.data->root, it.data->width_in_pixels, it.data->height_in_pixels, it.data->root_depth};
}

ShmGrabber::ShmGrabber(std::unique_ptr<State> state) : state_(std::move(state)) {}
ShmGrabber::~ShmGrabber() = default;

CaptureResult<std::unique_ptr<ShmGrabber>> ShmGrabber::open(const char* display_name) {
  auto state = std::make_unique<State>();
  // The connection lands in the state even when this fails, so each early return closes it through
  // the state's destructor.
  auto screen = connect_screen(display_name, &state->conn);
  if (!screen) return tl::unexpected(screen.error());
  state->root = screen->root;
  state->root_width = screen->width;
  state->root_height = screen->height;
  // The sizes and the byte order used throughout count on 4 bytes per pixel, which a screen of 16
  // bits, for one, would not give.
  if (screen->depth != 24 && screen->depth != 32) {
    return tl::unexpected(CaptureError::system("Farbtiefe des X-Bildschirms wird nicht unterstützt"));
  }

  const xcb_query_extension_reply_t* shm = xcb_get_extension_data(state->conn, &xcb_shm_id);
  if (shm && shm->present) {
    if (auto* v = xcb_shm_query_version_reply(state->conn, xcb_shm_query_version(state->conn), nullptr)) {
      state->shm = true;
      // Descriptors came with version 1.2: 1.1 gives false, 1.2 and 2.0 give true.
      state->shm_fd = v->major_version > 1 || (v->major_version == 1 && v->minor_version >= 2);
      std::free(v);
    }
  }
  const xcb_query_extension_reply_t* fixes = xcb_get_extension_data(state->conn, &xcb_xfixes_id);
  if (fixes && fixes->present) {
    // XFixes wants the version agreed on before its other requests, so this has to precede
    // draw_cursor() on the connection.
    if (auto* v = xcb_xfixes_query_version_reply(state->conn, xcb_xfixes_query_version(state->conn, 4, 0), nullptr)) {
      state->xfixes = true;
      std::free(v);
    }
  }
  return std::unique_ptr<ShmGrabber>(new ShmGrabber(std::move(state)));
}

bool ShmGrabber::keeps_memory() const { return state_->shm_addr != nullptr || !state_->attached.empty(); }

// Ends the views that came from the grabber's own memory. The grabber stays usable: the next grab
// attaches or allocates again.
void ShmGrabber::release_kept() {
  for (const State::Attached& a : state_->attached) {
    xcb_shm_detach(state_->conn, a.seg);
    ::close(a.fd);
  }
  state_->attached.clear();
  state_->drop_segment();
  if (state_->plain) std::free(state_->plain);
  state_->plain = nullptr;
  // The detach requests may still wait in the connection's buffer; without the flush the server
  // could hold on to the memory until some later request.
  xcb_flush(state_->conn);
}

bool ShmGrabber::uses_shm() const { return state_->shm; }
std::uint32_t ShmGrabber::root_width() const { return state_->root_width; }
std::uint32_t ShmGrabber::root_height() const { return state_->root_height; }
xcb_connection_t* ShmGrabber::connection() const { return state_->conn; }

namespace {
CaptureResult<imaging::PixelRect> checked_rect(const imaging::PixelRect& r, std::uint32_t w, std::uint32_t h) {
  // Touching the edge is allowed: on a root 1920 wide, x = 1900 with a width of 20 passes and a
  // width of 21 does not. The limit of 32767 keeps the sides within the 16-bit fields of the
  // requests.
  if (r.width == 0 || r.height == 0 || r.x < 0 || r.y < 0 || r.x + r.width > w || r.y + r.height > h ||
      r.width > 32767 || r.height > 32767) {
    return tl::unexpected(CaptureError::system("Bereich liegt außerhalb des Bildschirms"));
  }
  return r;
}
}  // namespace

CaptureResult<FrameView> ShmGrabber::grab(const imaging::PixelRect& rect, bool cursor) {
  if (!state_->shm) return grab_without_shm(rect, cursor);
  auto r = checked_rect(rect, state_->root_width, state_->root_height);
  if (!r) return tl::unexpected(r.error());
  const std::size_t bytes = std::size_t(r->width) * r->height * 4;
  if (!state_->ensure_segment(bytes)) {
    state_->shm = false;  // for instance a display on another machine: stay with GetImage
    return grab_without_shm(rect, cursor);
  }
  if (auto got = state_->get_image(*r, state_->seg); !got) return tl::unexpected(got.error());
  FrameView frame{state_->shm_addr, r->width, r->height, std::size_t(r->width) * 4};
  // The pointer is not part of what the server delivers, so it is blended in after the pixels have
  // arrived, into the segment itself.
  if (cursor) draw_cursor(frame, r->x, r->y);
  return frame;
}

CaptureResult<FrameView> ShmGrabber::grab_into(const imaging::PixelRect& rect, int fd, std::uint8_t* memory) {
  // attach() clears this flag when the server refuses a descriptor, so later calls end here
  // without asking again.
  if (!state_->shm_fd) return tl::unexpected(CaptureError::system("Der X-Server nimmt keinen geteilten Speicher an"));
  auto r = checked_rect(rect, state_->root_width, state_->root_height);
  if (!r) return tl::unexpected(r.error());
  auto seg = state_->attach(fd);
  if (!seg) return tl::unexpected(seg.error());
  if (auto got = state_->get_image(*r, *seg); !got) return tl::unexpected(got.error());
  // The server wrote through `fd`, and the view merely points at `memory`; the two have to be the
  // same memory. No pointer is drawn.
  return FrameView{memory, r->width, r->height, std::size_t(r->width) * 4};
}

CaptureResult<FrameView> ShmGrabber::grab_without_shm(const imaging::PixelRect& rect, bool cursor) {
  auto r = checked_rect(rect, state_->root_width, state_->root_height);
  if (!r) return tl::unexpected(r.error());
  xcb_generic_error_t* error = nullptr;
  auto* reply =
      xcb_get_image_reply(state_->conn,
                          xcb_get_image(state_->conn, XCB_IMAGE_FORMAT_Z_PIXMAP, state_->root, std::int16_t(r->x),
                                        std::int16_t(r->y), std::uint16_t(r->width), std::uint16_t(r->height), ~0u),
                          &error);
  if (!reply) {
    const std::string text = x_error_text(error);
    std::free(error);
    return tl::unexpected(CaptureError::system(text));
  }
  // Some servers pack a depth of 24 into 3 bytes: 100 × 100 pixels then give 30000 bytes instead
  // of 40000, and reading 4 per pixel would run past the reply.
  if (std::size_t(xcb_get_image_data_length(reply)) < std::size_t(r->width) * r->height * 4) {
    std::free(reply);
    return tl::unexpected(CaptureError::system("unerwartetes Pixelformat"));
  }
  // The old reply is freed when a new one is in hand, so a failed grab leaves the previous frame's
  // memory in place.
  if (state_->plain) std::free(state_->plain);
  state_->plain = reply;
  FrameView frame{xcb_get_image_data(reply), r->width, r->height, std::size_t(r->width) * 4};
  if (cursor) draw_cursor(frame, r->x, r->y);
  return frame;
}

void ShmGrabber::draw_cursor(FrameView frame, std::int64_t origin_x, std::int64_t origin_y) {
  if (!state_->xfixes) return;
  auto* cur = xcb_xfixes_get_cursor_image_reply(state_->conn, xcb_xfixes_get_cursor_image(state_->conn), nullptr);
  if (!cur) return;
  const std::uint32_t* argb = xcb_xfixes_get_cursor_image_cursor_image(cur);
  // The image's top-left corner is the pointer's position less its hotspot, then made relative to
  // the frame. A pointer at 600 with a hotspot of 4 and an origin of 550 gives 46. It may be
  // negative near an edge, hence the signed type and the clipping in the loops.
  const std::int64_t left = std::int64_t(cur->x) - cur->xhot - origin_x;
  const std::int64_t top = std::int64_t(cur->y) - cur->yhot - origin_y;
  for (std::int64_t cy = 0; cy < cur->height; ++cy) {
    const std::int64_t y = top + cy;
    if (y < 0 || y >= frame.height) continue;
    for (std::int64_t cx = 0; cx < cur->width; ++cx) {
      const std::int64_t x = left + cx;
      if (x < 0 || x >= frame.width) continue;
      const std::uint32_t p = argb[cy * cur->width + cx];  // premultiplied ARGB
      const std::uint32_t a = p >> 24;
      if (a == 0) continue;
      std::uint8_t* d = frame.data + std::size_t(y) * frame.stride + std::size_t(x) * 4;
      const std::uint32_t src[3] = {p & 255, (p >> 8) & 255, (p >> 16) & 255};  // B G R
      // The source is already multiplied by its alpha, so just the background is scaled. With a =
      // 128, source 100 and background 200 this gives 100 + 200 * 127 / 255 = 199. A premultiplied
      // part is at most a, so the sum stays within 255.
      for (int c = 0; c < 3; ++c) d[c] = std::uint8_t(src[c] + d[c] * (255 - a) / 255);
    }
  }
  std::free(cur);
}

imaging::Image image_from_frame(const FrameView& frame, bool shared) {
  // Not zeroed first: every byte is written below.
  const std::size_t size = std::size_t(frame.width) * frame.height * 4;
  imaging::PixelBuffer rgba =
      shared ? imaging::PixelBuffer::allocate_shared(size) : imaging::PixelBuffer::allocate(size);
  for (std::uint32_t y = 0; y < frame.height; ++y) {
    const std::uint8_t* s = frame.data + std::size_t(y) * frame.stride;
    // The source row starts by the frame's stride, while the image's rows follow each other
    // without gaps.
    std::uint8_t* d = rgba.data() + std::size_t(y) * frame.width * 4;
    for (std::uint32_t x = 0; x < frame.width; ++x, s += 4, d += 4) {
      d[0] = s[2];
      d[1] = s[1];
      d[2] = s[0];
      // The frame's fourth byte carries no alpha, so it is not copied; 255 makes the pixel opaque.
      d[3] = 255;
    }
  }
  return imaging::Image::from_pixels(frame.width, frame.height, std::move(rgba));
}

imaging::Image image_in_place(const FrameView& frame, imaging::PixelBuffer pixels) {
  std::uint8_t* p = pixels.data();
  // Runs through the pixels as one block and ignores the stride, so the rows have to lie without
  // gaps, as they do in a frame of grab_into(), whose stride is width * 4.
  for (std::size_t i = 0, n = std::size_t(frame.width) * frame.height; i < n; ++i, p += 4) {
    std::swap(p[0], p[2]);
    p[3] = 255;
  }
  return imaging::Image::from_pixels(frame.width, frame.height, std::move(pixels));
}

}  // namespace dornak::capture::platform
