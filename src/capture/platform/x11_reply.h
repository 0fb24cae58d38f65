// XCB replies owned by value: asked for, checked and freed in one place, for the X11 source's files.
#pragma once

#include <xcb/xcb.h>

#include <cstdlib>
#include <utility>

namespace dornak::capture::platform {

template <class T>
struct Reply {
  T* ptr = nullptr;
  Reply() = default;
  explicit Reply(T* p) : ptr(p) {}
  Reply(Reply&& o) noexcept : ptr(std::exchange(o.ptr, nullptr)) {}
  Reply& operator=(Reply&& o) noexcept {
    std::swap(ptr, o.ptr);
    return *this;
  }
  ~Reply() { std::free(ptr); }
  T* operator->() const { return ptr; }
  explicit operator bool() const { return ptr != nullptr; }
};

// Asks for a reply and frees the error of a request that failed (a window that vanished meanwhile
// answers BadWindow: that is an empty reply here, nothing more).
template <class T, class Cookie, class F>
Reply<T> reply(xcb_connection_t* c, Cookie cookie, F fetch) {
  xcb_generic_error_t* error = nullptr;
  T* r = fetch(c, cookie, &error);
  std::free(error);
  return Reply<T>(r);
}

// Whether a checked request succeeded; its error is freed.
inline bool succeeded(xcb_connection_t* c, xcb_void_cookie_t cookie) {
  xcb_generic_error_t* error = xcb_request_check(c, cookie);
  std::free(error);
  return error == nullptr;
}

}  // namespace dornak::capture::platform
