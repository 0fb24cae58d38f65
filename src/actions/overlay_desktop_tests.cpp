// The selection overlay on the real desktop: X11 capture, GTK windows with the built page, the
// mouse and keyboard driven by xdotool. A window of another process covers the screen with a
// known pattern; a dragged area must come back as exactly those pixels.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "actions/dispatch.h"
#include "actions/overlay.h"
#include "capture/capture.h"
#include "commands/dispatcher.h"
#include "core/tasks.h"
#include "shell/gtk_shell.h"
#include "shots/shots.h"

namespace dornak::actions {
namespace {

using namespace std::chrono_literals;

// The colour capture_test_window paints at its pixel (x, y), as R G B.
std::array<std::uint8_t, 3> pattern(int x, int y) {
  return {std::uint8_t((x * 7) & 255), std::uint8_t((y * 3) & 255), std::uint8_t((x ^ y) & 255)};
}

// A process of "another application" showing the pattern over the whole screen.
class PatternWindow {
 public:
  PatternWindow(int width, int height) {
    const std::string program = std::string(DORNAK_BINARY_DIR) + "/src/capture/capture_test_window";
    const std::string command = fmt::format("'{}' Muster 0 0 {} {}", program, width, height);
    pipe_ = popen(command.c_str(), "we");  // not inherited: its end must close with ours
  }

  // Where the window manager put the pattern's top-left pixel.
  std::optional<std::pair<int, int>> origin() const {
    FILE* out = popen("xwininfo -name Muster 2>/dev/null", "re");
    if (out == nullptr) return std::nullopt;
    int x = -1, y = -1;
    char line[256];
    while (std::fgets(line, sizeof line, out) != nullptr) {
      std::sscanf(line, " Absolute upper-left X: %d", &x);
      std::sscanf(line, " Absolute upper-left Y: %d", &y);
    }
    pclose(out);
    if (x < 0 || y < 0) return std::nullopt;
    return std::pair(x, y);
  }
  ~PatternWindow() {
    if (pipe_ != nullptr) pclose(pipe_);
  }

 private:
  FILE* pipe_ = nullptr;
};

void xdotool(const std::string& args) {
  const std::string command = "xdotool " + args;
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

struct Desktop {
  Desktop() {
    shell::GtkShellOptions options;
    options.page_extension_dir = DORNAK_PAGE_EXTENSION_DIR;  // the road of the frozen pixels
    shell = std::make_unique<shell::GtkShell>(options);
    app = std::make_unique<shell::App>(*shell);
    auto svc = desktop_services(*app);
    if (!svc) {
      error = svc.error();
      return;
    }
    source = (*svc)->source;
    manage_state(*app, *svc);
    shell->state().manage(shots);
    auto h = std::make_shared<Operations>(default_operations());
    h->deliver = [this](const shell::App&, const imaging::Image& image, CaptureSource, const capture::Rect&,
                        double) -> Result<void> {
      std::lock_guard lock(mutex);
      delivered.push_back(image);
      return {};
    };
    shell->state().manage(h);
    dispatcher = std::make_unique<commands::Dispatcher>(*app);
    (void)define_overlay_commands(*dispatcher);
    share_frozen_images(*app);
    shell->set_command_handler(dispatcher->as_command_handler());
  }

  std::vector<std::string> visible_overlays() {
    std::vector<std::string> out;
    for (const auto& label : shell->labels()) {
      auto shown = shell->is_visible(label);
      if (label.starts_with("overlay-") && shown && *shown) out.push_back(label);
    }
    return out;
  }

  // Starts an overlay on a worker thread, as a hot key does, and waits until it is shown.
  std::chrono::milliseconds open(OverlayMode mode) {
    const auto begin = std::chrono::steady_clock::now();
    // Its outcome shows as the overlay, which is what is waited for.
    EXPECT_TRUE(spawn_task("overlay-test", [app = *app, mode] { (void)start_overlay(app, mode); }));
    const bool shown = shell->spin_until([&] { return !visible_overlays().empty(); }, 15000);
    EXPECT_TRUE(shown);
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
  }

  std::unique_ptr<shell::GtkShell> shell;
  std::unique_ptr<shell::App> app;
  std::unique_ptr<commands::Dispatcher> dispatcher;
  std::shared_ptr<capture::platform::Source> source;
  std::shared_ptr<shots::Shots> shots = std::make_shared<shots::Shots>();
  std::mutex mutex;
  std::vector<imaging::Image> delivered;
  std::string error;
};

TEST(OverlayDesktop, ADragOverTheFrozenScreenDeliversThosePixelsAndEscLeavesNothingOpen) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  Desktop d;
  ASSERT_EQ(d.error, "");
  GdkRectangle screen{};
  gdk_monitor_get_geometry(gdk_display_get_primary_monitor(gdk_display_get_default()), &screen);
  PatternWindow pattern_window(screen.width, screen.height);
  std::optional<std::pair<int, int>> origin;
  for (int i = 0; i < 100 && !origin; ++i) {
    std::this_thread::sleep_for(50ms);
    origin = pattern_window.origin();
  }
  ASSERT_TRUE(origin);
  std::this_thread::sleep_for(300ms);

  // Loaded beforehand, as at start-up; the first capture then only arms the windows.
  warm_overlays(*d.app);
  ASSERT_TRUE(d.shell->spin_until([&] { return !d.shell->labels().empty(); }, 5000));
  const std::string label = d.shell->labels().front();
  ASSERT_TRUE(d.shell->spin_until(
      [&] {
        auto state = d.shell->evaluate_and_wait(label, "return document.readyState", 1000);
        return state && *state == "\"complete\"";
      },
      10000));

  xdotool("mousemove 100 100");
  const auto shown_after = d.open(OverlayMode::Area);
  std::fprintf(stderr, "overlay shown %lld ms after the start\n", static_cast<long long>(shown_after.count()));
  EXPECT_EQ(d.visible_overlays(), std::vector<std::string>{label});
  EXPECT_EQ(d.shots->size(), 1u);
  // The page drew the frozen screen from the image's own shared memory.
  const auto shown = d.shell->evaluate_and_wait(
      label, fmt::format("const c = document.querySelector('canvas.frozen');"
                         "return [...c.getContext('2d').getImageData({}, {}, 1, 1).data].slice(0, 3);",
                         origin->first + 37, origin->second + 23));
  const auto frozen = pattern(37, 23);
  EXPECT_EQ(shown.value_or(""), fmt::format("[{},{},{}]", frozen[0], frozen[1], frozen[2]));

  xdotool("mousedown 1 mousemove 160 130 mousemove 300 200 mouseup 1");
  ASSERT_TRUE(d.shell->spin_until(
      [&] {
        std::lock_guard lock(d.mutex);
        return !d.delivered.empty();
      },
      10000));
  {
    std::lock_guard lock(d.mutex);
    const imaging::Image& crop = d.delivered[0];
    ASSERT_EQ(crop.width(), 200u);
    ASSERT_EQ(crop.height(), 100u);
    int wrong = 0;
    for (std::uint32_t y = 0; y < crop.height(); ++y) {
      for (std::uint32_t x = 0; x < crop.width(); ++x) {
        const auto want = pattern(int(x) + 100 - origin->first, int(y) + 100 - origin->second);
        const std::uint8_t* got = crop.row(y) + x * 4;
        if (got[0] != want[0] || got[1] != want[1] || got[2] != want[2]) ++wrong;
      }
    }
    EXPECT_EQ(wrong, 0);
  }
  EXPECT_TRUE(d.visible_overlays().empty());
  ASSERT_TRUE(d.shell->spin_until([&] { return d.shots->size() == 0; }, 5000));

  // Again, armed anew, and ended with Esc.
  const auto again = d.open(OverlayMode::Area);
  std::fprintf(stderr, "overlay shown again %lld ms after the start\n", static_cast<long long>(again.count()));
  // The window under the pointer takes the keyboard focus, so that Esc reaches its page.
  ASSERT_TRUE(d.shell->spin_until(
      [&] {
        auto focused = d.shell->evaluate_and_wait(label, "return document.hasFocus()", 1000);
        return focused && *focused == "true";
      },
      5000));
  xdotool("key Escape");
  ASSERT_TRUE(d.shell->spin_until([&] { return d.visible_overlays().empty() && d.shots->size() == 0; }, 5000));
  EXPECT_FALSE((*session(*d.app))->overlay.get().has_value());
  {
    std::lock_guard lock(d.mutex);
    EXPECT_EQ(d.delivered.size(), 1u);
  }
  d.shell->spin_until([] { return wait_for_jobs(0ms); }, 3000);

  // Pixels without shared memory of their own reach the page as a copy in the window's.
  const auto kept = std::make_shared<std::vector<std::uint8_t>>(std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8});
  d.shell->set_pixel_source([kept](std::string_view, std::uint32_t) -> Result<shell::SharedPixels> {
    return shell::SharedPixels{2, 1, *kept, kept};
  });
  const auto copied = d.shell->evaluate_and_wait(
      label, "const p = await window[Symbol.for('dornak.pixels')](1); return [p.width, p.height, ...p.data];");
  EXPECT_EQ(copied.value_or(""), "[2,1,1,2,3,4,5,6,7,8]");
}

}  // namespace
}  // namespace dornak::actions
