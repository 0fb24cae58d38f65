// The stop-watch end of the delivery benchmark: watches a folder, presses a hot key through XTest,
// and as soon as a new image file in the folder is whole, maps a small window named
// "dornak-datei-fertig", which the timing harness waits for. Ends by itself shortly after. A file
// that is written under its name counts once it is closed; one that is written first and named
// when whole (a link or a rename) counts when its name appears; either way its last bytes must be
// the image's end.
//
//   file_marker FOLDER [KEY ...]     KEY: X key names pressed together, default Control_L Shift_L 1
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

bool ends_with(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A PNG ends with its IEND chunk, a JPEG with the end-of-image marker.
bool whole_image(const std::string& path) {
  static const std::string png_end("\0\0\0\0IEND\xae\x42\x60\x82", 12), jpeg_end("\xff\xd9", 2);
  const std::string* end = ends_with(path, ".png") ? &png_end : ends_with(path, ".jpg") ? &jpeg_end : nullptr;
  if (end == nullptr) return false;
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  const std::streamoff size = file ? static_cast<std::streamoff>(file.tellg()) : 0;
  const auto length = static_cast<std::streamoff>(end->size());
  if (size < length) return false;
  std::string tail(end->size(), '\0');
  file.seekg(size - length);
  file.read(tail.data(), static_cast<std::streamsize>(length));
  return file && tail == *end;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "file_marker FOLDER [KEY ...]\n");
    return 2;
  }
  std::vector<std::string> keys;
  for (int i = 2; i < argc; ++i) keys.emplace_back(argv[i]);
  if (keys.empty()) keys = {"Control_L", "Shift_L", "1"};

  const int watch = inotify_init1(IN_CLOEXEC);
  if (watch < 0 || inotify_add_watch(watch, argv[1], IN_CLOSE_WRITE | IN_CREATE | IN_MOVED_TO) < 0) {
    std::perror("inotify");
    return 1;
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "file_marker: no display\n");
    return 1;
  }
  for (const auto& key : keys) {
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, XStringToKeysym(key.c_str())), True, CurrentTime);
  }
  for (auto it = keys.rbegin(); it != keys.rend(); ++it) {
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, XStringToKeysym(it->c_str())), False, CurrentTime);
  }
  XFlush(display);

  alignas(inotify_event) char buffer[4096];
  bool done = false;
  while (!done) {
    pollfd pfd{watch, POLLIN, 0};
    if (poll(&pfd, 1, 30000) <= 0) {
      std::fprintf(stderr, "file_marker: no file within 30 s\n");
      return 1;
    }
    const ssize_t got = read(watch, buffer, sizeof buffer);
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      if (event->len > 0 && whole_image(std::string(argv[1]) + "/" + event->name)) done = true;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }

  const int screen = DefaultScreen(display);
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.background_pixel = WhitePixel(display, screen);
  const Window window = XCreateWindow(display, RootWindow(display, screen), 0, 0, 64, 64, 0, CopyFromParent,
                                      InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
  XStoreName(display, window, "dornak-datei-fertig");
  XClassHint hint{const_cast<char*>("dornak-datei-fertig"), const_cast<char*>("dornak-datei-fertig")};
  XSetClassHint(display, window, &hint);
  XMapWindow(display, window);
  XFillRectangle(display, window, DefaultGC(display, screen), 0, 0, 64, 64);
  XFlush(display);
  usleep(100 * 1000);
  XClearWindow(display, window);
  XFlush(display);
  usleep(500 * 1000);
  XDestroyWindow(display, window);
  XCloseDisplay(display);
  return 0;
}
