// The clipboard read as the ICCCM tells a requestor to: ask the owner to convert the selection
// into a property of a window of ours, wait for its notice, take the property; a large value comes
// in increments (INCR), each announced by the owner setting the property anew after we deleted it.
#include "clipboard/platform/x11_reader.h"

#include <poll.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace dornak::clipboard::platform {
namespace {

using Clock = std::chrono::steady_clock;

template <class T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;
template <class T>
Reply<T> reply(T* r) {
  return Reply<T>(r, &std::free);
}

long seconds(std::chrono::milliseconds limit) { return long((limit.count() + 999) / 1000); }

class Reader {
 public:
  Reader(const ReadLimits& limits, int cancel_fd) : limits_(limits), cancel_fd_(cancel_fd) {}
  ~Reader() {
    if (c_) xcb_disconnect(c_);
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  ImageRead read() {
    if (auto opened = open(); !opened) return tl::unexpected(opened.error());
    whole_until_ = Clock::now() + limits_.whole;
    if (auto timed = take_server_time(); !timed) return tl::unexpected(timed.error());

    auto targets = convert(targets_);
    if (!targets) return tl::unexpected(targets.error());
    if (!*targets) return std::optional<Bytes>();  // no owner, or one that offers nothing
    std::vector<xcb_atom_t> offered((*targets)->size() / sizeof(xcb_atom_t));
    std::memcpy(offered.data(), (*targets)->data(), offered.size() * sizeof(xcb_atom_t));
    // PNG first, else TIFF; text and everything else are no image.
    for (xcb_atom_t wanted : {png_, tiff_}) {
      if (std::find(offered.begin(), offered.end(), wanted) == offered.end()) continue;
      auto image = convert(wanted);
      if (!image) return tl::unexpected(image.error());
      if (*image && !(*image)->empty()) return std::optional<Bytes>(std::move(**image));
    }
    return std::optional<Bytes>();
  }

 private:
  Result<void> open() {
    int screen_number = 0;
    c_ = xcb_connect(nullptr, &screen_number);
    if (xcb_connection_has_error(c_)) return fail("Zwischenablage nicht lesbar: keine Verbindung zur X-Anzeige");
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c_));
    for (int i = 0; i < screen_number && screens.rem; ++i) xcb_screen_next(&screens);
    if (!screens.rem) return fail("Zwischenablage nicht lesbar: keine Verbindung zur X-Anzeige");
    window_ = xcb_generate_id(c_);
    const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, screens.data->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
    const char* names[] = {"CLIPBOARD", "TARGETS", "INCR", kPngTarget, kTiffTarget, "DORNAK_CLIPBOARD"};
    xcb_intern_atom_cookie_t cookies[std::size(names)];
    for (std::size_t i = 0; i < std::size(names); ++i) {
      cookies[i] = xcb_intern_atom(c_, 0, std::uint16_t(std::strlen(names[i])), names[i]);
    }
    xcb_atom_t* atoms[] = {&clipboard_, &targets_, &incr_, &png_, &tiff_, &property_};
    for (std::size_t i = 0; i < std::size(names); ++i) {
      auto r = reply(xcb_intern_atom_reply(c_, cookies[i], nullptr));
      if (!r) return fail("Zwischenablage nicht lesbar: keine Verbindung zur X-Anzeige");
      *atoms[i] = r->atom;
    }
    return {};
  }

  // A time of the server's, stamped on this read's requests. The server hands a new connection the
  // window id of one that has gone, so an owner's late answer to an earlier read can reach this
  // one: it carries the earlier read's time and is passed over.
  Result<void> take_server_time() {
    xcb_change_property(c_, XCB_PROP_MODE_APPEND, window_, property_, XCB_ATOM_STRING, 8, 0, nullptr);
    xcb_flush(c_);
    auto change = next_of<xcb_property_notify_event_t>(
        XCB_PROPERTY_NOTIFY, [&](const xcb_property_notify_event_t& e) { return e.window == window_; });
    if (!change) return tl::unexpected(change.error());
    time_ = change->time;
    return {};
  }

  // The selection converted to `target`: its bytes, or none when the owner refuses (or there is
  // none).
  Result<std::optional<Bytes>> convert(xcb_atom_t target) {
    xcb_delete_property(c_, window_, property_);
    xcb_convert_selection(c_, window_, clipboard_, target, property_, time_);
    xcb_flush(c_);
    auto notice =
        next_of<xcb_selection_notify_event_t>(XCB_SELECTION_NOTIFY, [&](const xcb_selection_notify_event_t& e) {
          // Owners that answer with no time at all are taken at their word.
          return e.requestor == window_ && e.selection == clipboard_ && e.target == target &&
                 (e.time == time_ || e.time == XCB_CURRENT_TIME);
        });
    if (!notice) return tl::unexpected(notice.error());
    if (notice->property == XCB_NONE) return std::optional<Bytes>();
    return take_value();
  }

  // The value the owner put into our property, whole or in increments.
  Result<std::optional<Bytes>> take_value() {
    auto head = reply(xcb_get_property_reply(
        c_, xcb_get_property(c_, 0, window_, property_, XCB_GET_PROPERTY_TYPE_ANY, 0, 1), nullptr));
    if (!head) return fail("Zwischenablage nicht lesbar: keine Verbindung zur X-Anzeige");
    if (head->type == incr_) {
      // The owner states a lower bound of the size; a larger value is refused before any of it
      // is sent.
      std::uint32_t announced = 0;
      if (xcb_get_property_value_length(head.get()) >= 4)
        std::memcpy(&announced, xcb_get_property_value(head.get()), 4);
      if (announced > limits_.max_bytes) return too_large();
      return take_increments();
    }
    const std::size_t size = std::size_t(xcb_get_property_value_length(head.get())) + head->bytes_after;
    if (size > limits_.max_bytes) {
      xcb_delete_property(c_, window_, property_);
      xcb_flush(c_);
      return too_large();
    }
    auto whole = reply(xcb_get_property_reply(
        c_, xcb_get_property(c_, 1, window_, property_, XCB_GET_PROPERTY_TYPE_ANY, 0, std::uint32_t(size / 4 + 1)),
        nullptr));
    if (!whole) return fail("Zwischenablage nicht lesbar: keine Verbindung zur X-Anzeige");
    const auto* bytes = static_cast<const std::uint8_t*>(xcb_get_property_value(whole.get()));
    return std::optional<Bytes>(Bytes(bytes, bytes + xcb_get_property_value_length(whole.get())));
  }

  Result<std::optional<Bytes>> take_increments() {
    Bytes value;
    // Deleting the announcement asks for the first piece.
    xcb_delete_property(c_, window_, property_);
    xcb_flush(c_);
    for (;;) {
      auto change =
          next_of<xcb_property_notify_event_t>(XCB_PROPERTY_NOTIFY, [&](const xcb_property_notify_event_t& e) {
            return e.window == window_ && e.atom == property_ && e.state == XCB_PROPERTY_NEW_VALUE;
          });
      if (!change) return tl::unexpected(change.error());
      const std::uint32_t room = std::uint32_t((limits_.max_bytes - value.size()) / 4 + 1);
      auto piece = reply(xcb_get_property_reply(
          c_, xcb_get_property(c_, 1, window_, property_, XCB_GET_PROPERTY_TYPE_ANY, 0, room), nullptr));
      if (!piece) return fail("Zwischenablage nicht lesbar: keine Verbindung zur X-Anzeige");
      const int length = xcb_get_property_value_length(piece.get());
      if (length == 0) return std::optional<Bytes>(std::move(value));  // the last, empty piece
      if (std::size_t(length) + piece->bytes_after > limits_.max_bytes - value.size()) return too_large();
      const auto* bytes = static_cast<const std::uint8_t*>(xcb_get_property_value(piece.get()));
      value.insert(value.end(), bytes, bytes + length);
      xcb_flush(c_);  // the deletion of the piece asks for the next
    }
  }

  tl::unexpected<std::string> too_large() const {
    return fail(fmt::format(fmt::runtime(kTooLargeText), limits_.max_bytes >> 20));
  }

  // The next event of `type` that `wanted` takes, within the time limits; the others pass unseen.
  template <typename Event, typename Wanted>
  Result<Event> next_of(std::uint8_t type, const Wanted& wanted) {
    for (;;) {
      auto event = next_event();
      if (!event) return tl::unexpected(event.error());
      if (((*event)->response_type & 0x7f) != type) continue;
      const auto& candidate = *reinterpret_cast<const Event*>(event->get());
      if (wanted(candidate)) return candidate;
    }
  }

  // The next event from the server within the time limits, or why none came.
  Result<Reply<xcb_generic_event_t>> next_event() {
    const Clock::time_point answer_until = Clock::now() + limits_.answer;
    for (;;) {
      if (auto* event = xcb_poll_for_event(c_)) return reply(event);
      if (xcb_connection_has_error(c_)) return fail("Zwischenablage nicht lesbar: Verbindung zur X-Anzeige verloren");
      const Clock::time_point now = Clock::now();
      if (now >= whole_until_) return fail(fmt::format(fmt::runtime(kTooSlowText), seconds(limits_.whole)));
      if (now >= answer_until) return fail(fmt::format(fmt::runtime(kNoAnswerText), seconds(limits_.answer)));
      const auto wait =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::min(answer_until, whole_until_) - now);
      pollfd fds[2] = {{xcb_get_file_descriptor(c_), POLLIN, 0}, {cancel_fd_, POLLIN, 0}};
      const int ready = ::poll(fds, cancel_fd_ >= 0 ? 2 : 1, int(wait.count()) + 1);
      if (ready > 0 && cancel_fd_ >= 0 && (fds[1].revents & POLLIN)) return fail(std::string(kReadCancelledText));
    }
  }

  ReadLimits limits_;
  int cancel_fd_;
  Clock::time_point whole_until_{};
  xcb_connection_t* c_ = nullptr;
  xcb_window_t window_ = 0;
  xcb_timestamp_t time_ = XCB_CURRENT_TIME;
  xcb_atom_t clipboard_ = 0, targets_ = 0, incr_ = 0, png_ = 0, tiff_ = 0, property_ = 0;
};

}  // namespace

ImageRead read_image_x11(const ReadLimits& limits, int cancel_fd) {
  try {
    return Reader(limits, cancel_fd).read();
  } catch (const std::bad_alloc&) {
    return fail(fmt::format(fmt::runtime(kTooLargeText), limits.max_bytes >> 20));
  }
}

}  // namespace dornak::clipboard::platform
