// Capture and encoding benchmark. Run it with
//
//   bench/run capture
//
// (a release build of this program; it starts its own Xvfb servers and needs no display).
//
// 1. Grabbing a whole 1920×1080 and 5120×2880 screen: MIT-SHM (what captures and recording use)
//    against XGetImage and against a plain memcpy of a frame of the same size (the limit).
// 2. PNG encoding of a realistic 5K screenshot (a page rendered by headless Chromium, else a drawn
//    stand-in): our fast path (frozen overlay images, the shot store, the clipboard) and our compact
//    path (saved files) against libpng with its default settings, with the output sizes; JPEG at
//    quality 90 for comparison.
// 3. Leaving a Dornak window out of a full-screen capture (1920×1080, 1000×700 window): the grab
//    with no window of ours on the screen (the reference) against painting the desktop's wallpaper
//    beneath our window, and against hiding it for the grab, which waits until the screen beneath
//    it is whole again (here another program's window that paints at once, so a lower bound).

// Before Xlib, whose macros (Bool, None) would rename names in it.
#include "capture/capture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <png.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "capture/platform/shm_grabber.h"
#include "capture/platform/x11_source.h"
#include "imaging/platform/images.h"
#include "support/process.h"
#include "support/xvfb.h"

namespace {

using Clock = std::chrono::steady_clock;
using dornak::imaging::Image;
namespace platform = dornak::imaging::platform;

double cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// The best of `rounds` runs of `body`, in milliseconds of wall time (the least disturbed one);
// `cpu` receives the processor time of that run, all threads together.
double best_ms(int rounds, const std::function<void()>& body, double* cpu = nullptr) {
  double best = 1e300;
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    const double cpu_start = cpu_ms();
    body();
    const double wall = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (wall < best) {
      best = wall;
      if (cpu) *cpu = cpu_ms() - cpu_start;
    }
  }
  return best;
}

void bench_grab(const std::string& size, int rounds) {
  dornak::testing::PrivateXvfb server(size);
  const std::string display = server.display();
  if (display.empty()) {
    std::printf("grab %s: Xvfb did not start\n", size.c_str());
    return;
  }
  auto grabber = dornak::capture::platform::ShmGrabber::open(display.c_str());
  if (!grabber || !(*grabber)->uses_shm()) {
    std::printf("grab %s: no MIT-SHM\n", size.c_str());
    return;
  }
  auto& g = **grabber;
  const dornak::imaging::PixelRect all{0, 0, g.root_width(), g.root_height()};
  const std::size_t bytes = std::size_t(all.width) * all.height * 4;
  (void)g.grab(all);  // the first grab into a fresh segment pays for its page faults
  const double shm = best_ms(rounds, [&] { (void)g.grab(all); });

  Display* x = XOpenDisplay(display.c_str());
  const double xgetimage = best_ms(std::max(3, rounds / 3), [&] {
    XImage* image = XGetImage(x, DefaultRootWindow(x), 0, 0, all.width, all.height, AllPlanes, ZPixmap);
    if (image) XDestroyImage(image);
  });
  XCloseDisplay(x);

  std::vector<std::uint8_t> from(bytes, 1), to(bytes, 2);
  std::memcpy(to.data(), from.data(), bytes);
  const double copy = best_ms(rounds, [&] { std::memcpy(to.data(), from.data(), bytes); });

  std::printf(
      "grab %-9s  MIT-SHM %7.2f ms   XGetImage %7.2f ms   memcpy %6.2f ms   SHM/memcpy %.2fx   XGetImage/SHM %.2fx\n",
      size.c_str(), shm, xgetimage, copy, shm / copy, xgetimage / shm);
}

// libpng with its default settings (zlib level 6, adaptive filters), RGB rows as ours writes them.
std::vector<std::uint8_t> libpng_default(const Image& image) {
  std::vector<std::uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t n) {
        auto* o = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(p));
        o->insert(o->end(), data, data + n);
      },
      nullptr);
  png_set_IHDR(png, info, image.width(), image.height(), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_set_filler(png, 0, PNG_FILLER_AFTER);  // rows are RGBA in memory; the alpha byte is dropped
  for (std::uint32_t y = 0; y < image.height(); ++y) png_write_row(png, const_cast<png_bytep>(image.row(y)));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

const char* kPage = R"(<!doctype html><html lang="de"><meta charset="utf-8"><style>
body{margin:0;font:15px/1.55 "DejaVu Sans",sans-serif;color:#1d2433;background:#f4f6fa}
header{height:64px;background:linear-gradient(90deg,#2d5bd7,#7b3fe4);color:#fff;display:flex;align-items:center;padding:0 28px;font-size:20px}
nav{position:fixed;top:64px;left:0;bottom:0;width:240px;background:#fff;border-right:1px solid #dde3ee;padding:18px}
nav a{display:block;padding:7px 10px;border-radius:6px;color:#334;text-decoration:none}nav a:nth-child(3){background:#e8eefc;color:#2d5bd7}
main{margin-left:280px;padding:26px 40px;max-width:1500px}h1{font-size:30px;margin:8px 0 14px}h2{margin-top:28px}
.cards{display:grid;grid-template-columns:repeat(4,1fr);gap:18px}.card{background:#fff;border:1px solid #dde3ee;border-radius:10px;padding:16px;box-shadow:0 2px 6px #0001}
pre{background:#1e2230;color:#d6deeb;padding:16px;border-radius:8px;font:13px/1.5 "DejaVu Sans Mono",monospace}
table{border-collapse:collapse;width:100%;background:#fff}td,th{border-bottom:1px solid #e4e8f0;padding:8px 10px;text-align:left}
button{background:#2d5bd7;color:#fff;border:0;border-radius:6px;padding:9px 16px;margin-right:8px}
</style><header>Projektübersicht · Dornak</header><nav>
<a>Start</a><a>Aufnahmen</a><a>Berichte</a><a>Einstellungen</a><a>Hilfe</a><a>Über</a></nav><main>
<h1>Quartalsbericht Bildschirmaufnahmen</h1>
<div class="cards"><div class="card"><b>Aufnahmen</b><p>12 480 in diesem Quartal, 8 % mehr als zuvor.</p></div>
<div class="card"><b>Aufnahmezeit</b><p>Median 41 ms vom Kürzel bis zum Auswahlrahmen.</p></div>
<div class="card"><b>Formate</b><p>PNG 91 %, JPEG 9 % (Fotos erkannt).</p></div><div class="card"><b>Texterkennung</b><p>2 310 Aufrufe, 97 % mit Ergebnis.</p></div></div>
<h2>Verlauf</h2><svg width="1400" height="260" viewBox="0 0 1400 260"><rect width="1400" height="260" fill="#fff"/>
<polyline fill="none" stroke="#2d5bd7" stroke-width="3" points="0,200 100,180 200,190 300,140 400,150 500,110 600,120 700,90 800,100 900,70 1000,80 1100,60 1200,65 1300,40 1400,50"/>
<polyline fill="none" stroke="#e4572e" stroke-width="3" points="0,230 100,220 200,210 300,215 400,190 500,200 600,170 700,175 800,160 900,150 1000,155 1100,130 1200,135 1300,120 1400,110"/></svg>
<h2>Beispielcode</h2><pre>auto shots = capture.all_displays(false);
for (const DisplayShot&amp; shot : *shots) {
  auto png = encode_png(shot.image, shot.scale, PngSpeed::Fast);
  store.insert(shot.image, std::move(*png), "image/png", shot.scale);
}</pre><h2>Letzte Aufnahmen</h2><table><tr><th>Datei</th><th>Größe</th><th>Maßstab</th><th>Datum</th></tr>
)"
                    R"(<tr><td>Dornak 2026-12-01 um 09.14.22.png</td><td>2,4 MB</td><td>2</td><td>01.12.2026</td></tr>
<tr><td>Dornak 2026-12-02 um 11.02.10.png</td><td>1,1 MB</td><td>1</td><td>02.12.2026</td></tr>
<tr><td>Dornak 2026-12-03 um 15.47.55.jpg</td><td>0,8 MB</td><td>2</td><td>03.12.2026</td></tr>
<tr><td>Dornak 2026-12-04 um 08.30.01.png</td><td>3,0 MB</td><td>2</td><td>04.12.2026</td></tr></table>
<p>Lorem ipsum dolor sit amet, consetetur sadipscing elitr, sed diam nonumy eirmod tempor invidunt ut labore et dolore
magna aliquyam erat, sed diam voluptua. At vero eos et accusam et justo duo dolores et ea rebum. Stet clita kasd
gubergren, no sea takimata sanctus est Lorem ipsum dolor sit amet. Zwölf Boxkämpfer jagen Viktor quer über den großen Sylter Deich.</p>
<p><button>Kopieren</button><button>Sichern</button><button>Anheften</button></p></main></html>)";

// The screenshot: Chromium's rendering of the page at 2560×1440 points, scale 2.
std::optional<Image> rendered_page(const std::filesystem::path& dir) {
  const auto html = dir / "page.html", png = dir / "page.png";
  std::ofstream(html) << kPage;
  const std::string command =
      "chromium --headless --no-sandbox --disable-gpu --hide-scrollbars --no-first-run "
      "--disable-background-networking --disable-component-update --disable-sync --user-data-dir=" +
      (dir / "profile").string() +
      " --window-size=2560,1440 --force-device-scale-factor=2 --screenshot=" + png.string() + " file://" +
      html.string() + " >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return std::nullopt;
  std::ifstream in(png, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  auto decoded = platform::decode(bytes);
  if (!decoded) return std::nullopt;
  return decoded->image;
}

// A drawn stand-in when Chromium is missing: panels, text-like strokes and a gradient bar.
Image drawn_page(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> rgba(std::size_t(w) * h * 4, 255);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &rgba[(std::size_t(y) * w + x) * 4];
      if (y < 128) {
        p[0] = std::uint8_t(45 + x * 80 / w), p[1] = 91, p[2] = 215;
      } else if (x < 480) {
        p[0] = p[1] = p[2] = 250;
      } else if ((y / 36) % 2 == 0 && ((x * 7 + y * 3) % 23 < 9) && (x / 190) % 5 != 4) {
        p[0] = p[1] = 30, p[2] = 50;  // text strokes
      } else {
        p[0] = 244, p[1] = 246, p[2] = 250;
      }
    }
  }
  return Image::from_rgba(w, h, std::move(rgba));
}

void bench_encode() {
  const auto dir = std::filesystem::temp_directory_path() / ("dornak-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  auto page = rendered_page(dir);
  const char* kind = page ? "page rendered by Chromium" : "drawn stand-in (Chromium missing)";
  const Image image = page ? *page : drawn_page(5120, 2880);
  std::filesystem::remove_all(dir);

  std::vector<std::uint8_t> reference, fast, compact, jpeg;
  const int rounds = 5;
  double c_ref = 0, c_fast = 0, c_compact = 0, c_jpeg = 0;
  const double t_ref = best_ms(
      rounds, [&] { reference = libpng_default(image); }, &c_ref);
  const double t_fast = best_ms(
      rounds, [&] { fast = *platform::encode_png(image, 2, platform::PngSpeed::Fast); }, &c_fast);
  const double t_compact = best_ms(
      rounds, [&] { compact = *platform::encode_png(image, 2, platform::PngSpeed::Compact); }, &c_compact);
  const double t_jpeg = best_ms(
      rounds, [&] { jpeg = *platform::encode_jpeg(image, 2, 90); }, &c_jpeg);
  const double ref_kb = double(reference.size()) / 1024;
  std::printf("encode %ux%u, %s, %u threads\n", image.width(), image.height(), kind,
              std::thread::hardware_concurrency());
  auto row = [&](const char* name, double ms, double cpu, const std::vector<std::uint8_t>& out) {
    std::printf("  %-28s %7.1f ms (cpu %7.1f ms) %7.0f KiB   time %.3fx   cpu %.3fx   size %.3fx\n", name, ms, cpu,
                double(out.size()) / 1024, ms / t_ref, cpu / c_ref, double(out.size()) / 1024 / ref_kb);
  };
  row("libpng default (reference)", t_ref, c_ref, reference);
  row("PNG fast (memory, clipboard)", t_fast, c_fast, fast);
  row("PNG compact (saved files)", t_compact, c_compact, compact);
  row("JPEG quality 90", t_jpeg, c_jpeg, jpeg);
}

// A window of this process, so the capture source counts it as one of Dornak's own.
struct OwnWindow {
  xcb_connection_t* c = nullptr;
  xcb_window_t window = 0;
  OwnWindow(const std::string& display, int x, int y, int w, int h) {
    c = xcb_connect(display.c_str(), nullptr);
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    window = xcb_generate_id(c);
    const std::uint32_t values[] = {screen->white_pixel, 1};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, std::int16_t(x), std::int16_t(y), std::uint16_t(w),
                      std::uint16_t(h), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 11, "_NET_WM_PID"), nullptr);
    const std::uint32_t pid = std::uint32_t(getpid());
    if (r) xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, r->atom, XCB_ATOM_CARDINAL, 32, 1, &pid);
    std::free(r);
    show(true);
  }
  ~OwnWindow() { xcb_disconnect(c); }
  // Maps or unmaps the window and returns once the server has done it.
  void show(bool shown) {
    if (shown) {
      xcb_map_window(c, window);
    } else {
      xcb_unmap_window(c, window);
    }
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  }
};

// Whether the grabbed region shows the test window's pattern (its origin at the region's).
bool shows_pattern(const dornak::capture::platform::FrameView& frame) {
  for (std::uint32_t y = 0; y < frame.height; y += 7) {
    for (std::uint32_t x = 0; x < frame.width; x += 7) {
      const std::uint8_t* p = frame.data + y * frame.stride + std::size_t(x) * 4;  // B G R X
      if (p[2] != ((x * 7) & 255) || p[1] != ((y * 3) & 255) || p[0] != ((x ^ y) & 255)) return false;
    }
  }
  return true;
}

void bench_own_windows(int rounds) {
  namespace platform = dornak::capture::platform;
  dornak::testing::PrivateXvfb server("1920x1080");
  const std::string display = server.display();
  if (display.empty()) {
    std::printf("own windows: Xvfb did not start\n");
    return;
  }
  dornak::testing::Child wallpaper({DORNAK_TEST_WALLPAPER}, {"DISPLAY=" + display});
  if (dornak::testing::read_line(wallpaper.out, std::chrono::seconds(10)).rfind("ready", 0) != 0) {
    std::printf("own windows: no wallpaper\n");
    return;
  }
  auto source = platform::X11Source::open({display});
  auto grabber = platform::ShmGrabber::open(display.c_str());
  if (!source || !grabber) {
    std::printf("own windows: no capture source\n");
    return;
  }
  const dornak::capture::Capture capture(**source);
  bool whole = true;
  auto grab_screen = [&] { whole = capture.all_displays(false).has_value() && whole; };
  (void)capture.all_displays(false);  // the segment's first page faults
  const double alone = best_ms(rounds, grab_screen);

  OwnWindow own(display, 400, 200, 1000, 700);
  const double painted = best_ms(rounds, grab_screen);

  // Hidden for the grab: another program's window beneath ours must paint itself again first.
  std::optional<dornak::testing::Child> beneath;
  beneath.emplace(std::vector<std::string>{DORNAK_TEST_WINDOW, "Darunter", "400", "200", "1000", "700", "override"},
                  std::vector<std::string>{"DISPLAY=" + display});
  if (dornak::testing::read_line(beneath->out, std::chrono::seconds(10)).rfind("ready", 0) != 0) {
    std::printf("own windows: the window beneath did not come up\n");
    return;
  }
  own.show(false);
  own.show(true);
  auto& g = **grabber;
  const dornak::imaging::PixelRect under{400, 200, 1000, 700};
  bool repainted = true;
  const double hidden = best_ms(rounds, [&] {
    own.show(false);
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    for (;;) {
      auto frame = g.grab(under);
      if (frame && shows_pattern(*frame)) break;
      if (Clock::now() > deadline) {
        repainted = false;
        break;
      }
    }
    grab_screen();
    own.show(true);
  });
  // Over that window, without a compositor, ours stays in: the window list is read, nothing painted.
  const double stays = best_ms(rounds, grab_screen);

  std::printf("  %-44s %7.2f ms   1.00x\n", "no window of ours (reference)", alone);
  std::printf("  %-44s %7.2f ms   %.2fx\n", "ours over the wallpaper: wallpaper painted in", painted, painted / alone);
  std::printf("  %-44s %7.2f ms   %.2fx%s\n", "ours over a window: hidden for the grab", hidden, hidden / alone,
              repainted ? "" : "   (the window beneath did not repaint in 2 s)");
  std::printf("  %-44s %7.2f ms   %.2fx\n", "ours over a window: left in", stays, stays / alone);
  if (!whole) std::printf("  (a grab failed)\n");
}

}  // namespace

int main() {
  // Other work on the machine slows the threaded paths most: the processor times stay comparable.
  double load[3] = {0, 0, 0};
  if (getloadavg(load, 3) > 0)
    std::printf("load average %.1f on %u cores\n", load[0], std::thread::hardware_concurrency());
  std::printf("== Grabbing a whole screen (best of several runs)\n");
  bench_grab("1920x1080", 30);
  bench_grab("5120x2880", 10);
  std::printf("== Encoding a 5K screenshot (best of 5)\n");
  bench_encode();
  std::printf("== Leaving a Dornak window out of a full-screen capture (best of 10)\n");
  bench_own_windows(10);
  return 0;
}
