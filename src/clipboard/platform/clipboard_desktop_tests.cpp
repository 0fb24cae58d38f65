// The GTK clipboard against other X clients (xclip): an image written here is read back as the
// same PNG bytes and as TIFF, a TIFF-only clipboard is read as an image, text replaces images.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "clipboard/platform/clipboard.h"
#include "imaging/platform/images.h"
#include "support/scratch.h"

extern char** environ;

namespace dornak::clipboard::platform {
namespace {

using namespace std::chrono_literals;

class DesktopClipboardTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no X display";
  }
  void SetUp() override {
    if (!gdk_display_get_default()) GTEST_SKIP() << "no X display";
    main_thread_ = std::make_unique<GlibMainThread>();
    clipboard_ = std::make_unique<DesktopClipboard>(*main_thread_);
  }
  void TearDown() override {
    if (main_thread_) main_thread_->shut_down();
  }

  // Runs a command while the main loop keeps serving the clipboard; its exit status.
  int run(const std::string& command, std::chrono::milliseconds limit = 10s) {
    pid_t pid = spawn(command);
    const auto until = std::chrono::steady_clock::now() + limit;
    int status = -1;
    while (std::chrono::steady_clock::now() < until) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      std::this_thread::sleep_for(5ms);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
  }
  pid_t spawn(const std::string& command) {
    const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    return pid;
  }
  Bytes file(const std::string& name) { return dornak::testing::read_bytes(dir_ / name); }
  std::string path(const std::string& name) { return (dir_ / name).string(); }

  std::unique_ptr<GlibMainThread> main_thread_;
  std::unique_ptr<DesktopClipboard> clipboard_;
  dornak::testing::ScratchDir dir_{"dornak-clipboard"};
};

imaging::Image picture() {
  std::vector<std::uint8_t> rgba(120 * 80 * 4);
  for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = std::uint8_t(i * 13 / 7);
  for (std::size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
  return imaging::Image::from_rgba(120, 80, std::move(rgba));
}

TEST_F(DesktopClipboardTest, ImageIsOfferedAsTheSamePngAndAsTiff) {
  const Bytes png = *imaging::platform::encode_png(picture(), 2, imaging::platform::PngSpeed::Fast);
  // The TIFF is made from the PNG only when it is asked for.
  ASSERT_TRUE(clipboard_->write_image(png));
  ASSERT_EQ(run("xclip -selection clipboard -t image/png -o > " + path("out.png")), 0);
  EXPECT_EQ(file("out.png"), png);
  ASSERT_EQ(run("xclip -selection clipboard -t image/tiff -o > " + path("out.tiff")), 0);
  auto tiff = imaging::platform::decode(file("out.tiff"));
  ASSERT_TRUE(tiff);
  EXPECT_TRUE(std::ranges::equal(tiff->image.bytes(), picture().bytes()));
  EXPECT_EQ(tiff->scale, 2);
  EXPECT_EQ(clipboard_->read_image(), png) << "PNG comes first";

  ASSERT_TRUE(clipboard_->write_text("Hallo Zwischenablage"));
  ASSERT_EQ(run("xclip -selection clipboard -o > " + path("out.txt")), 0);
  const Bytes text = file("out.txt");
  EXPECT_EQ(std::string(text.begin(), text.end()), "Hallo Zwischenablage");
  EXPECT_EQ(clipboard_->read_image(), std::nullopt) << "text replaced the image";

  // With the pixels at hand, the TIFF comes from them.
  ASSERT_TRUE(clipboard_->write_encoded_image(png, picture(), 2));
  ASSERT_EQ(run("xclip -selection clipboard -t image/tiff -o > " + path("again.tiff")), 0);
  auto again = imaging::platform::decode(file("again.tiff"));
  ASSERT_TRUE(again);
  EXPECT_TRUE(std::ranges::equal(again->image.bytes(), picture().bytes()));
}

TEST_F(DesktopClipboardTest, TiffOnlyClipboardIsReadAsAnImage) {
  const Bytes tiff = *imaging::platform::encode_tiff(picture(), 1);
  {
    std::ofstream out(path("in.tiff"), std::ios::binary);
    out.write(reinterpret_cast<const char*>(tiff.data()), std::streamsize(tiff.size()));
  }
  // xclip stays in the foreground and serves until someone else owns the clipboard.
  const pid_t owner = spawn("exec xclip -quiet -selection clipboard -t image/tiff -i " + path("in.tiff"));
  std::optional<Bytes> read;
  for (int i = 0; i < 100 && !read; ++i) {
    std::this_thread::sleep_for(50ms);
    read = clipboard_->read_image();
  }
  ASSERT_TRUE(read) << "xclip never offered the TIFF";
  EXPECT_EQ(*read, tiff);
  auto decoded = imaging::platform::decode(*read);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->image.width(), 120u);

  ASSERT_TRUE(clipboard_->write_text("weg"));  // takes the clipboard over: xclip ends
  int status = 0;
  for (int i = 0; i < 100 && waitpid(owner, &status, WNOHANG) == 0; ++i) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(20ms);
  }
  kill(owner, SIGKILL);
  waitpid(owner, nullptr, WNOHANG);
}

TEST_F(DesktopClipboardTest, CallsFromOtherThreadsWaitForTheMainThread) {
  const Bytes png = *imaging::platform::encode_png(picture(), 1, imaging::platform::PngSpeed::Fast);
  std::optional<Bytes> read;
  std::thread worker([&] {
    EXPECT_TRUE(clipboard_->write_image(png));
    read = clipboard_->read_image();
  });
  while (!read) {
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(1ms);
  }
  worker.join();
  EXPECT_EQ(read, png);

  main_thread_->shut_down();  // after the loop: reads give none, writes fail, nobody hangs
  std::thread late([&] {
    EXPECT_EQ(clipboard_->write_text("zu spät").error(), kRefusedText);
    read = clipboard_->read_image();
  });
  late.join();
  EXPECT_EQ(read, std::nullopt);
}

}  // namespace
}  // namespace dornak::clipboard::platform
