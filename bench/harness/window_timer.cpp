// The peer harness's stop-watch: times a command from its fork to a window's map and to the window's
// last paint, as an X client of its own (so that a busy program under test cannot delay the instants
// it reports), and ends the window again. Every result is one line of key=value pairs on standard
// output; status=ok when all went well.
//
//   window_timer run [--log FILE] -- CMD ARG...
//       Runs CMD to its end: wall_ms, maxrss_kib.
//   window_timer window --match REGEX [--title] [--min WxH] [--quiet MS] [--settle-cap MS]
//                       [--timeout MS] [--cancel CMD | --close | --leave] [--cancel-every MS]
//                       [--hold] [--expect-exit] [--others] [--exit-timeout MS] [--log FILE]
//                       -- CMD ARG...
//       Forks CMD and waits for the map of a window whose WM_CLASS (instance or class), WM_NAME or
//       _NET_WM_NAME matches REGEX (extended, case-insensitive; --title: the names alone, for a
//       program whose windows share one class) and that is at least WxH. It then follows the
//       window's DAMAGE: "settled" is its last paint once it has painted at least once and then
//       not for --quiet ms (-1 when --settle-cap ms after the map pass first). With --hold it
//       prints "settled" and waits for a line on standard input before it goes on, so that the
//       caller can look at the program with its window open. Then it ends the window (--cancel: a
//       shell command, e.g. a key; --close: WM_DELETE_WINDOW; again every --cancel-every ms, 1000
//       by default, three times at most), times until the window is unmapped or destroyed and
//       waits for CMD to end, unless --expect-exit says that CMD is a trigger that ends by itself;
//       --leave leaves the window open and is done once it settled. A matching window already on
//       the screen is taken for a previous run's that did not go, unless --others says that such
//       windows may stay (pins made one after the other). fork_epoch_ms (wall clock) anchors the
//       run's times to other clocks.
//   window_timer wm-ready [--timeout MS]
//       Waits until a window manager announces itself on the root window.
//   window_timer standin [--key ctrl+shift+9] [--name NAME]
//       The harness's floor: a bare window that, on its hot key, copies the screen (XGetImage) into
//       a prepared full-screen window and shows it; Escape hides it. Runs until it is ended.
//
// CMD runs in a process group of its own, which ends with the timer on a signal or a time-out.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <regex.h>
#include <signal.h>
#include <strings.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

double now_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double epoch_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

[[noreturn]] void fail(const char* reason) {
  std::printf("status=error reason=%s\n", reason);
  std::fflush(stdout);
  std::exit(2);
}

// ------------------------------------------------------------------------------------ children

volatile sig_atomic_t child_group = 0;
int log_fd = -1;  // the children's output; standard output carries the result alone

void end_on_signal(int signal_number) {
  if (child_group > 0) kill(-child_group, SIGTERM);
  _exit(128 + signal_number);
}

void handle_signals() {
  struct sigaction action {};
  action.sa_handler = end_on_signal;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
  // A shell starts background jobs with SIGINT ignored: Ctrl-C is then the harness's, which ends
  // the timer with SIGTERM.
  struct sigaction old {};
  if (sigaction(SIGINT, nullptr, &old) == 0 && old.sa_handler != SIG_IGN) sigaction(SIGINT, &action, nullptr);
}

void open_log(const char* path) {
  log_fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (log_fd < 0) fail("cannot-open-log");
}

pid_t spawn(char** argv) {
  const pid_t pid = fork();
  if (pid < 0) fail("fork");
  if (pid == 0) {
    setpgid(0, 0);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) signal(s, SIG_DFL);
    const int out = log_fd >= 0 ? log_fd : 2;
    dup2(out, 1);
    dup2(out, 2);
    execvp(argv[0], argv);
    _exit(127);
  }
  setpgid(pid, pid);
  return pid;
}

// sh -c COMMAND to its end, at most timeout_ms; its exit status, or -1.
int run_shell(const char* command, int timeout_ms) {
  char sh[] = "sh", dash_c[] = "-c";
  std::string text(command);
  char* argv[] = {sh, dash_c, text.data(), nullptr};
  const pid_t pid = spawn(argv);
  const double end = now_ms() + timeout_ms;
  int status = 0;
  while (now_ms() < end) {
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    usleep(2000);
  }
  kill(-pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

// TERM to the child's group, KILL after grace_ms; the child reaped.
void end_group(pid_t pid, int grace_ms, int* status, rusage* usage) {
  kill(-pid, SIGTERM);
  const double end = now_ms() + grace_ms;
  while (now_ms() < end) {
    if (wait4(pid, status, WNOHANG, usage) == pid) return;
    usleep(5000);
  }
  kill(-pid, SIGKILL);
  wait4(pid, status, 0, usage);
}

int exit_code(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

// ------------------------------------------------------------------------------------ X

// Windows vanish under us all the time (menus, splash windows): Xlib's default handler would exit.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

Display* open_display() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) fail("no-display");
  XSetErrorHandler(ignore_x_error);
  return display;
}

struct Names {
  std::string instance, klass, title;
};

std::string text_property(Display* display, Window window, Atom property, Atom type) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string text;
  if (XGetWindowProperty(display, window, property, 0, 256, False, type, &actual, &format, &count, &after, &data) ==
          Success &&
      data != nullptr) {
    text.assign(reinterpret_cast<char*>(data), count);
  }
  if (data != nullptr) XFree(data);
  return text;
}

Names names_of(Display* display, Window window) {
  Names names;
  XClassHint hint{};
  if (XGetClassHint(display, window, &hint)) {
    if (hint.res_name != nullptr) names.instance = hint.res_name;
    if (hint.res_class != nullptr) names.klass = hint.res_class;
    XFree(hint.res_name);
    XFree(hint.res_class);
  }
  names.title = text_property(display, window, XInternAtom(display, "_NET_WM_NAME", False),
                              XInternAtom(display, "UTF8_STRING", False));
  if (names.title.empty()) names.title = text_property(display, window, XA_WM_NAME, XA_STRING);
  return names;
}

// The result line is split at spaces: a name becomes one token.
std::string token(std::string text) {
  if (text.empty()) return "-";
  for (char& c : text) {
    if (static_cast<unsigned char>(c) <= ' ' || c == '=') c = '_';
  }
  return text;
}

struct Match {
  regex_t pattern{};
  int min_width = 0, min_height = 0;
  bool title_only = false;

  bool names(const Names& n) const {
    for (const std::string* s : {&n.title, &n.instance, &n.klass}) {
      if (!s->empty() && regexec(&pattern, s->c_str(), 0, nullptr, 0) == 0) return true;
      if (title_only) break;
    }
    return false;
  }
};

// A toolkit's tooltip carries the program's name (GTK's is "dornak" over a pin), and is never the
// window timed.
bool is_tooltip(Display* display, Window window) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  bool tooltip = false;
  if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_WINDOW_TYPE", False), 0, 16, False, XA_ATOM,
                         &actual, &format, &count, &after, &data) == Success &&
      data != nullptr && format == 32) {
    const Atom wanted = XInternAtom(display, "_NET_WM_WINDOW_TYPE_TOOLTIP", False);
    const auto* types = reinterpret_cast<const Atom*>(data);
    tooltip = std::find(types, types + count, wanted) != types + count;
  }
  if (data != nullptr) XFree(data);
  return tooltip;
}

// A viewable window at or below `window` (a window manager's frame holds the client one level
// down, a toolkit's wrapper one more) that matches; tooltips left out.
Window find_match(Display* display, Window window, const Match& match, int depth, Names* found) {
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) return None;
  if (attributes.override_redirect && is_tooltip(display, window)) return None;
  const Names names = names_of(display, window);
  if (match.names(names) && attributes.width >= match.min_width && attributes.height >= match.min_height) {
    *found = names;
    return window;
  }
  if (depth == 0) return None;
  Window root = None, parent = None, *children = nullptr;
  unsigned count = 0;
  Window hit = None;
  if (XQueryTree(display, window, &root, &parent, &children, &count)) {
    for (unsigned i = count; i-- > 0 && hit == None;) hit = find_match(display, children[i], match, depth - 1, found);
  }
  if (children != nullptr) XFree(children);
  return hit;
}

std::vector<Window> children_of(Display* display, Window window) {
  Window root = None, parent = None, *children = nullptr;
  unsigned count = 0;
  std::vector<Window> list;
  if (XQueryTree(display, window, &root, &parent, &children, &count)) list.assign(children, children + count);
  if (children != nullptr) XFree(children);
  return list;
}

// DAMAGE followed on every window that might become the target, from its creation on, so that the
// first paint after the map is never missed.
class Paints {
 public:
  explicit Paints(Display* display) : display_(display) {
    int error = 0;
    available_ = XDamageQueryExtension(display, &event_base_, &error);
  }
  void follow(Window window) {
    if (!available_) return;
    for (Window known : windows_) {
      if (known == window) return;
    }
    windows_.push_back(window);
    XDamageCreate(display_, window, XDamageReportNonEmpty);
  }
  void follow_tree(Window window, int depth) {
    follow(window);
    if (depth > 0) {
      for (Window child : children_of(display_, window)) follow_tree(child, depth - 1);
    }
  }
  // The damaged window of a DAMAGE event (its region emptied), or None for any other event.
  Window painted(const XEvent& event) const {
    if (!available_ || event.type != event_base_ + XDamageNotify) return None;
    const auto& damage = reinterpret_cast<const XDamageNotifyEvent&>(event);
    XDamageSubtract(display_, damage.damage, None, None);
    return damage.drawable;
  }

 private:
  Display* display_;
  bool available_ = false;
  int event_base_ = 0;
  std::vector<Window> windows_;
};

void send_delete(Display* display, Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
}

// ------------------------------------------------------------------------------------ run

int command_run(int argc, char** argv) {
  int i = 0;
  if (i + 1 < argc && std::strcmp(argv[i], "--log") == 0) {
    open_log(argv[i + 1]);
    i += 2;
  }
  if (i < argc && std::strcmp(argv[i], "--") == 0) ++i;
  if (i >= argc) fail("usage");
  handle_signals();
  const double start = now_ms();
  const pid_t pid = spawn(argv + i);
  child_group = pid;
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  const double end = now_ms();
  child_group = 0;
  const int code = exit_code(status);
  std::printf("status=%s exit=%d wall_ms=%.1f maxrss_kib=%ld\n", code == 0 ? "ok" : "failed", code, end - start,
              usage.ru_maxrss);
  return code == 0 ? 0 : 1;
}

// ------------------------------------------------------------------------------------ window

struct WindowOptions {
  Match match;
  bool have_match = false;
  const char* cancel = nullptr;
  bool close = false, hold = false, expect_exit = false, leave = false, others = false;
  int timeout = 20000, quiet = 300, settle_cap = 10000, exit_timeout = 10000, cancel_tries = 3, cancel_every = 1000;
  char** command = nullptr;
};

WindowOptions window_options(int argc, char** argv) {
  WindowOptions o;
  int i = 0;
  for (; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--") {
      ++i;
      break;
    }
    if (a == "--close") {
      o.close = true;
    } else if (a == "--hold") {
      o.hold = true;
    } else if (a == "--leave") {
      o.leave = true;
    } else if (a == "--others") {
      o.others = true;
    } else if (a == "--title") {
      o.match.title_only = true;
    } else if (a == "--expect-exit") {
      o.expect_exit = true;
    } else if (i + 1 >= argc) {
      fail("missing-option-value");
    } else if (a == "--match") {
      if (regcomp(&o.match.pattern, argv[++i], REG_EXTENDED | REG_ICASE | REG_NOSUB) != 0) fail("bad-regex");
      o.have_match = true;
    } else if (a == "--min") {
      if (std::sscanf(argv[++i], "%dx%d", &o.match.min_width, &o.match.min_height) != 2) fail("bad-min");
    } else if (a == "--log") {
      open_log(argv[++i]);
    } else if (a == "--cancel") {
      o.cancel = argv[++i];
    } else {
      const std::pair<const char*, int*> numbers[] = {{"--timeout", &o.timeout},
                                                      {"--quiet", &o.quiet},
                                                      {"--settle-cap", &o.settle_cap},
                                                      {"--exit-timeout", &o.exit_timeout},
                                                      {"--cancel-every", &o.cancel_every}};
      int* field = nullptr;
      for (const auto& [name, target] : numbers) {
        if (a == name) field = target;
      }
      if (field == nullptr) fail("unknown-option");
      *field = std::atoi(argv[++i]);
    }
  }
  if (!o.have_match || i >= argc) fail("usage");
  o.command = argv + i;
  return o;
}

int command_window(int argc, char** argv) {
  const WindowOptions o = window_options(argc, argv);
  Display* display = open_display();
  const Window root = DefaultRootWindow(display);

  // A matching window still on the screen (the previous run's) would end the wait at once.
  Names names;
  for (const double end = now_ms() + 3000; !o.others && find_match(display, root, o.match, 3, &names) != None;) {
    if (now_ms() > end) {
      std::printf("status=stale reason=matching-window-already-mapped name=%s\n", token(names.title).c_str());
      return 3;
    }
    usleep(50000);
  }

  Paints paints(display);
  XSelectInput(display, root, SubstructureNotifyMask);
  for (Window top : children_of(display, root)) paints.follow_tree(top, 1);
  XSync(display, False);

  handle_signals();
  const double fork_epoch = epoch_ms();
  const double start = now_ms();
  const pid_t child = spawn(o.command);
  child_group = child;
  bool child_done = false;
  int child_status = 0;
  double exited = -1;
  rusage usage{};

  enum class Phase { wait_map, settle, held, ending, done } phase = Phase::wait_map;
  Window target = None;
  double mapped = -1, first_paint = -1, last_paint = -1, gone = -1, first_cancel = -1, last_cancel = -1e18;
  int paints_seen = 0, cancels = 0;
  bool capped = false;
  XWindowAttributes geometry{};
  const char* status = "ok";
  const int x_fd = ConnectionNumber(display);

  while (phase != Phase::done) {
    if (!child_done) {
      int st = 0;
      if (wait4(child, &st, WNOHANG, &usage) == child) {
        child_done = true;
        child_status = st;
        exited = now_ms();
        child_group = 0;
        if (phase == Phase::wait_map && !o.expect_exit) {
          status = "exited-before-map";
          break;
        }
      }
    }
    const double t = now_ms();
    if (phase == Phase::wait_map && t - start > o.timeout) {
      status = "map-timeout";
      break;
    }
    if (phase == Phase::settle) {
      // A window that maps first and paints its content later must not count as settled at its map.
      const bool quiet = first_paint >= 0 && t - last_paint >= o.quiet;
      if (quiet || t - mapped >= o.settle_cap) {
        capped = !quiet;
        if (o.hold) {
          std::printf("settled settled_ms=%.1f\n", capped ? -1.0 : last_paint - start);
          std::fflush(stdout);
          phase = Phase::held;
        } else {
          phase = o.leave ? Phase::done : Phase::ending;
        }
      }
    }
    if (phase == Phase::ending && gone < 0 && t - last_cancel >= o.cancel_every) {
      if (cancels == o.cancel_tries) {
        status = "cancel-failed";
        break;
      }
      ++cancels;
      last_cancel = t;
      if (first_cancel < 0) first_cancel = t;
      if (o.cancel != nullptr) run_shell(o.cancel, 5000);
      if (o.close) send_delete(display, target);
    }
    if (phase == Phase::ending && gone >= 0) {
      if (o.expect_exit || child_done)
        phase = Phase::done;
      else if (t - gone > o.exit_timeout) {
        status = "exit-timeout";
        break;
      }
      usleep(2000);
      continue;
    }

    if (!XPending(display)) {
      pollfd fds[2] = {{x_fd, POLLIN, 0}, {0, POLLIN, 0}};
      poll(fds, phase == Phase::held ? 2 : 1, 5);
      if (phase == Phase::held && (fds[1].revents & (POLLIN | POLLHUP)) != 0) {
        char line[64];
        if (read(0, line, sizeof line) <= 0) {
          status = "hold-ended";  // the caller went away
          break;
        }
        phase = o.leave ? Phase::done : Phase::ending;
      }
      if (!XPending(display)) continue;
    }
    XEvent event;
    XNextEvent(display, &event);
    const double at = now_ms();
    if (const Window painted = paints.painted(event); painted != None) {
      if (painted == target && phase == Phase::settle) {
        if (first_paint < 0) first_paint = at;
        last_paint = at;
        ++paints_seen;
      }
    } else if (event.type == CreateNotify && event.xcreatewindow.parent == root) {
      paints.follow(event.xcreatewindow.window);
    } else if (event.type == MapNotify && phase == Phase::wait_map && event.xmap.event == root) {
      target = find_match(display, event.xmap.window, o.match, 2, &names);
      if (target != None) {
        mapped = at;
        phase = Phase::settle;
        XGetWindowAttributes(display, target, &geometry);
        XSelectInput(display, target, StructureNotifyMask);
        paints.follow(target);
      }
    } else if ((event.type == UnmapNotify && event.xunmap.window == target) ||
               (event.type == DestroyNotify && event.xdestroywindow.window == target)) {
      if (target != None && gone < 0 && phase != Phase::wait_map) {
        gone = at;
        if (phase != Phase::ending) phase = Phase::ending;  // it went by itself
      }
    }
  }

  if (!child_done) {
    end_group(child, 2000, &child_status, &usage);
    child_group = 0;
  }
  auto since = [&](double t) { return t < 0 ? -1.0 : t - start; };
  const double settled = (mapped < 0 || capped) ? -1 : last_paint;
  const double cancel_to_gone = (first_cancel >= 0 && gone >= first_cancel) ? gone - first_cancel : -1;
  std::printf(
      "status=%s map_ms=%.1f first_paint_ms=%.1f settled_ms=%.1f settle_capped=%d paints=%d cancel_to_gone_ms=%.1f "
      "gone_ms=%.1f exit_ms=%.1f exit=%d maxrss_kib=%ld cancels=%d fork_epoch_ms=%.3f geom=%dx%d name=%s class=%s\n",
      status, since(mapped), since(first_paint), since(settled), capped ? 1 : 0, paints_seen, cancel_to_gone,
      since(gone), since(exited), exit_code(child_status), usage.ru_maxrss, cancels, fork_epoch, geometry.width,
      geometry.height, token(target == None ? "" : names.title).c_str(),
      token(target == None ? "" : names.klass).c_str());
  std::fflush(stdout);
  XCloseDisplay(display);
  return std::strcmp(status, "ok") == 0 ? 0 : 1;
}

// ------------------------------------------------------------------------------------ wm-ready

int command_wm_ready(int argc, char** argv) {
  int timeout = 10000;
  for (int i = 0; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--timeout") == 0) timeout = std::atoi(argv[++i]);
  }
  Display* display = open_display();
  const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  for (const double end = now_ms() + timeout; now_ms() < end; usleep(50000)) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const bool announced = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW, &type,
                                              &format, &count, &after, &data) == Success &&
                           count == 1;
    if (data != nullptr) XFree(data);
    if (announced) {
      std::printf("status=ok\n");
      return 0;
    }
  }
  std::printf("status=timeout\n");
  return 1;
}

// ------------------------------------------------------------------------------------ standin

int command_standin(int argc, char** argv) {
  std::string key = "ctrl+shift+9", name = "dornak-standin";
  for (int i = 0; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--key") == 0) {
      key = argv[++i];
    } else if (std::strcmp(argv[i], "--name") == 0) {
      name = argv[++i];
    }
  }
  Display* display = open_display();
  unsigned modifiers = 0;
  std::string last;
  for (size_t from = 0; from <= key.size();) {
    const size_t plus = std::min(key.find('+', from), key.size());
    last = key.substr(from, plus - from);
    const std::pair<const char*, unsigned> names[] = {
        {"ctrl", ControlMask}, {"control", ControlMask}, {"shift", ShiftMask}, {"alt", Mod1Mask}};
    for (const auto& [modifier, mask] : names) {
      if (strcasecmp(last.c_str(), modifier) == 0) modifiers |= mask;
    }
    from = plus + 1;
  }
  const KeySym sym = XStringToKeysym(last.c_str());
  if (sym == NoSymbol) fail("bad-key");
  const KeyCode hot = XKeysymToKeycode(display, sym), escape = XKeysymToKeycode(display, XK_Escape);
  const Window root = DefaultRootWindow(display);
  // Caps Lock and Num Lock must not keep the grab from firing.
  for (unsigned locks : {0u, unsigned{LockMask}, unsigned{Mod2Mask}, unsigned{LockMask | Mod2Mask}}) {
    XGrabKey(display, hot, modifiers | locks, root, False, GrabModeAsync, GrabModeAsync);
  }
  const int screen = DefaultScreen(display);
  const int width = DisplayWidth(display, screen), height = DisplayHeight(display, screen);
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.background_pixmap = None;
  attributes.event_mask = ExposureMask | KeyPressMask | StructureNotifyMask;
  const Window window =
      XCreateWindow(display, root, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height), 0, CopyFromParent,
                    InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixmap | CWEventMask, &attributes);
  XClassHint hint{name.data(), name.data()};
  XSetClassHint(display, window, &hint);
  XStoreName(display, window, name.c_str());
  GC gc = XCreateGC(display, window, 0, nullptr);
  XImage* image = nullptr;
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == KeyPress && event.xkey.keycode == hot && event.xkey.window == root) {
      if (image != nullptr) XDestroyImage(image);
      image = XGetImage(display, root, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes,
                        ZPixmap);
      XMapRaised(display, window);
    } else if (event.type == MapNotify && event.xmap.window == window) {
      XGrabKeyboard(display, window, False, GrabModeAsync, GrabModeAsync, CurrentTime);
    } else if (event.type == Expose && event.xexpose.count == 0 && image != nullptr) {
      XPutImage(display, window, gc, image, 0, 0, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height));
      XFlush(display);
    } else if (event.type == KeyPress && event.xkey.keycode == escape) {
      XUngrabKeyboard(display, CurrentTime);
      XUnmapWindow(display, window);
      XFlush(display);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc < 2) fail("usage");
  const std::string command = argv[1];
  if (command == "run") return command_run(argc - 2, argv + 2);
  if (command == "window") return command_window(argc - 2, argv + 2);
  if (command == "wm-ready") return command_wm_ready(argc - 2, argv + 2);
  if (command == "standin") return command_standin(argc - 2, argv + 2);
  fail("usage");
}
