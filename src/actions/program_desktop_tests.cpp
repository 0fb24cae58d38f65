// The built program on an X server and session bus of the test's own: the full-screen hot key with
// {copy, save} and nothing shown, checked by the files it writes and the clipboard it offers. The
// screen is private so that no other program's window (a notification of an earlier test, say)
// can come or go between the test's look at the screen and the capture.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "files/files.h"
#include "imaging/platform/images.h"
#include "support/bus.h"
#include "support/scratch.h"
#include "support/xvfb.h"

extern char** environ;

namespace dornak::actions {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::vector<std::uint8_t> run_capture_output(const std::string& command) {
  std::vector<std::uint8_t> out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  std::uint8_t buffer[65536];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    out.insert(out.end(), buffer, buffer + got);
  ::pclose(pipe);
  return out;
}

// The screen as RGBA, read straight from the X server.
struct Screen {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

class Desktop {
 public:
  Desktop() : c_(xcb_connect(nullptr, nullptr)) { screen_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data; }
  ~Desktop() { xcb_disconnect(c_); }
  bool ok() const { return xcb_connection_has_error(c_) == 0; }

  // A coloured override-redirect window, so the screen has something to compare.
  void paint(std::int16_t x, std::int16_t y, std::uint16_t w, std::uint16_t h, std::uint32_t rgb) {
    const xcb_window_t window = xcb_generate_id(c_);
    const std::uint32_t values[] = {rgb, 1};
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, window, screen_->root, x, y, w, h, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen_->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(c_, window);
    xcb_flush(c_);
  }

  Screen grab() {
    Screen out;
    out.width = screen_->width_in_pixels;
    out.height = screen_->height_in_pixels;
    auto* reply = xcb_get_image_reply(
        c_, xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, screen_->root, 0, 0, out.width, out.height, ~0u), nullptr);
    if (reply == nullptr) return out;
    const std::uint8_t* data = xcb_get_image_data(reply);
    out.rgba.resize(std::size_t(out.width) * out.height * 4);
    for (std::size_t i = 0; i < std::size_t(out.width) * out.height; ++i) {
      out.rgba[i * 4] = data[i * 4 + 2];
      out.rgba[i * 4 + 1] = data[i * 4 + 1];
      out.rgba[i * 4 + 2] = data[i * 4];
      out.rgba[i * 4 + 3] = 255;
    }
    free(reply);
    return out;
  }

 private:
  xcb_connection_t* c_;
  xcb_screen_t* screen_ = nullptr;
};

// Dornak started with its own home and settings; ended with SIGTERM.
class Program {
 public:
  Program(const fs::path& home, const std::string& settings_json) : home_(home) {
    fs::create_directories(home / "config/org.dornak.Dornak");
    std::ofstream(home / "config/org.dornak.Dornak/settings.json") << settings_json;
    std::vector<std::string> env = {"HOME=" + home.string(),
                                    "XDG_CONFIG_HOME=" + (home / "config").string(),
                                    "XDG_STATE_HOME=" + (home / "state").string(),
                                    "XDG_DATA_HOME=" + (home / "data").string(),
                                    "NO_AT_BRIDGE=1",
                                    "WEBKIT_DISABLE_DMABUF_RENDERER=1"};
    for (const char* name : {"DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "PATH", "XDG_RUNTIME_DIR", "LANG"}) {
      if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
    }
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = DORNAK_BINARY_DIR "/src/app/dornak";
    char* argv[] = {program.data(), nullptr};
    if (::posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0) pid_ = -1;
  }
  ~Program() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 100; ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(50ms);
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  bool started() const { return pid_ > 0; }
  std::string log() const { return dornak::testing::read_file(home_ / "state/org.dornak.Dornak/Dornak.log"); }

 private:
  fs::path home_;
  pid_t pid_ = -1;
};

std::vector<fs::path> files_in(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code error;
  for (auto& entry : fs::directory_iterator(folder, error)) out.push_back(entry.path());
  std::sort(out.begin(), out.end());
  return out;
}

void press_fullscreen_key() { std::system("xdotool key --clearmodifiers ctrl+shift+1"); }

// Presses the hot key until the program answers with a file (its keys are registered a moment
// after it starts); returns the files then.
std::vector<fs::path> first_capture(const fs::path& folder) {
  for (int attempt = 0; attempt < 10; ++attempt) {
    press_fullscreen_key();
    for (int i = 0; i < 30; ++i) {
      std::this_thread::sleep_for(100ms);
      if (auto files = files_in(folder); !files.empty()) {
        std::this_thread::sleep_for(1s);  // a second file would show up now
        return files_in(folder);
      }
    }
  }
  return {};
}

// How many pixels differ, and the first of them, for a readable failure.
std::string differences(const Screen& screen, const imaging::Image& image) {
  std::size_t count = 0, first = 0;
  const auto bytes = image.bytes();
  for (std::size_t i = 0; i + 3 < screen.rgba.size() && i + 3 < bytes.size(); i += 4) {
    if (!std::equal(screen.rgba.begin() + i, screen.rgba.begin() + i + 4, bytes.begin() + i)) {
      if (count++ == 0) first = i / 4;
    }
  }
  if (count == 0) return "";
  return std::to_string(count) + " Pixel verschieden, zuerst (" + std::to_string(first % screen.width) + ", " +
         std::to_string(first / screen.width) + ")";
}

TEST(Program, FullScreenHotKeyCopiesAndSavesTheScreen) {
  dornak::testing::PrivateXvfb xvfb("1920x1080");
  ASSERT_FALSE(xvfb.display().empty());
  dornak::testing::PrivateBus bus;
  // The program, xdotool and xclip all find the private server and bus through the environment.
  ::setenv("DISPLAY", xvfb.display().c_str(), 1);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  Desktop desktop;
  ASSERT_TRUE(desktop.ok());
  desktop.paint(100, 80, 400, 300, 0xd03020);
  desktop.paint(700, 200, 250, 420, 0x20a060);
  std::this_thread::sleep_for(300ms);

  dornak::testing::ScratchDir home("dornak-program");
  const fs::path folder = home.path() / "Aufnahmen";
  Program program(home.path(), R"({"afterCapture":{"show":false,"copy":true,"save":true},"saveFolder":")" +
                                   folder.string() +
                                   R"(","captureCursor":"exclude","welcomeShown":true,"permissionEpoch":1,)"
                                   R"("autoUpdateCheck":false})");
  ASSERT_TRUE(program.started());

  // The screen as it is before the capture (its notifications show up afterwards).
  const Screen screen = desktop.grab();
  const auto files = first_capture(folder);
  ASSERT_EQ(files.size(), 1u) << program.log();

  // Named by the date rule, marked as a screen capture.
  const std::string name = files[0].filename().string();
  EXPECT_TRUE(std::regex_match(name, std::regex(R"(Dornak \d{4}-\d{2}-\d{2} um \d{2}\.\d{2}\.\d{2}\.png)"))) << name;
  std::vector<std::uint8_t> mark(64);
  const auto mark_size = ::getxattr(files[0].c_str(), files::kScreenCaptureAttribute, mark.data(), mark.size());
  ASSERT_EQ(mark_size, static_cast<ssize_t>(files::kScreenCaptureValue.size()));
  EXPECT_TRUE(std::equal(files::kScreenCaptureValue.begin(), files::kScreenCaptureValue.end(), mark.begin()));

  // The screen's size and pixels.
  auto saved = imaging::platform::decode(dornak::testing::read_bytes(files[0]));
  ASSERT_TRUE(saved);
  ASSERT_EQ(saved->image.width(), screen.width);
  ASSERT_EQ(saved->image.height(), screen.height);
  EXPECT_EQ(differences(screen, saved->image), "");

  // The same image on the clipboard, as PNG and as TIFF.
  const auto targets = run_capture_output("xclip -selection clipboard -t TARGETS -o");
  const std::string target_list(targets.begin(), targets.end());
  EXPECT_NE(target_list.find("image/png"), std::string::npos) << target_list;
  EXPECT_NE(target_list.find("image/tiff"), std::string::npos) << target_list;
  for (const char* type : {"image/png", "image/tiff"}) {
    auto offered =
        imaging::platform::decode(run_capture_output(std::string("xclip -selection clipboard -t ") + type + " -o"));
    ASSERT_TRUE(offered) << type;
    ASSERT_EQ(offered->image.width(), screen.width) << type;
    EXPECT_EQ(differences(screen, offered->image), "") << type;
  }

  // Two captures in the same second: two files.
  press_fullscreen_key();
  press_fullscreen_key();
  std::vector<fs::path> later;
  for (int i = 0; i < 100 && later.size() < 3; ++i) {
    std::this_thread::sleep_for(100ms);
    later = files_in(folder);
  }
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(files_in(folder).size(), 3u);
}

}  // namespace
}  // namespace dornak::actions
