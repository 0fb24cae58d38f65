// "load-clipboard" on the real desktop: the GTK shell with its web views, the X11 clipboard served
// by another process, the desktop's capture services.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <fstream>

#include "actions/actions.h"
#include "imaging/platform/images.h"
#include "settings/settings.h"
#include "shell/gtk_shell.h"
#include "shots/shots.h"
#include "support/scratch.h"
#include "windows/windows.h"

namespace dornak::actions {
namespace {

TEST(ClipboardOnTheDesktop, LoadClipboardOpensTheEditorWithItsImage) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  dornak::testing::ScratchDir dir("dornak-clipboard");
  {
    shell::GtkShell shell;
    const shell::App app(shell);
    settings::Settings s;
    s.after_capture = {false, true, true};  // an imported image is neither copied nor saved, and shown
    s.save_folder = (dir.path() / "Aufnahmen").string();
    shell.state().manage(std::make_shared<settings::Store>(dir.path() / "settings.json", s));
    auto shots = std::make_shared<shots::Shots>();
    shell.state().manage(shots);
    auto services = desktop_services(app);
    ASSERT_TRUE(services) << services.error();
    manage_state(app, *services);

    // Another program owns the clipboard with a PNG of 120 × 80 pixels at scale 2.
    std::vector<std::uint8_t> rgba(120 * 80 * 4, 0xff);
    for (std::size_t i = 0; i < rgba.size(); i += 4) rgba[i + 1] = 0x40;
    const auto png =
        *imaging::platform::encode_png(imaging::Image::from_rgba(120, 80, rgba), 2, imaging::platform::PngSpeed::Fast);
    const auto file = dir.path() / "bild.png";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), png.size());
    ASSERT_EQ(
        std::system(("xclip -selection clipboard -t image/png -i '" + file.string() + "' >/dev/null 2>&1").c_str()), 0);
    // xclip's parent returns before its child owns the clipboard: a read before that finds no image.
    ASSERT_TRUE(shell.spin_until(
        [] { return std::system("xclip -selection clipboard -t TARGETS -o 2>/dev/null | grep -q image/png") == 0; },
        10000))
        << "xclip never offered the picture";

    run(app, Action::LoadClipboard);
    const bool shown = shell.spin_until(
        [&] {
          auto visible = shell.has_window(windows::kEditor) ? shell.is_visible(windows::kEditor) : Result<bool>(false);
          return visible && *visible && shots->current().has_value();
        },
        20000);
    ASSERT_TRUE(shown);
    EXPECT_EQ(*shots->current(), (shots::ShotInfo{shots->current()->id, 120, 80, 2}));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "Aufnahmen"));

    shell.spin_until([] { return wait_for_jobs(std::chrono::milliseconds(0)); }, 5000);
    shell.spin_until([] { return windows::wait_for_bring_to_front(std::chrono::milliseconds(0)); }, 3000);
  }
  std::system("xclip -selection clipboard -i /dev/null >/dev/null 2>&1");  // xclip stays to serve: not on our output
}

}  // namespace
}  // namespace dornak::actions
