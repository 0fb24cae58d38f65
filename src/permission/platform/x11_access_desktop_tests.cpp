// The screen-access test against the real X server of the test session.
#include "permission/platform/x11_access.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

using namespace dornak::permission;

namespace {

TEST(ScreenAccess, GrantedWhereTheScreenCanBeReadDeniedWhereNot) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "needs the test display";
  platform::X11Permissions permissions;
  EXPECT_TRUE(permissions.has_screen_access());
  EXPECT_TRUE(permissions.request_screen_access());
  EXPECT_EQ(name(from_bool(permissions.has_screen_access())), "granted");

  platform::X11Permissions nowhere(":4711");  // no server there
  EXPECT_FALSE(nowhere.has_screen_access());
  EXPECT_FALSE(nowhere.request_screen_access());
  EXPECT_EQ(name(from_bool(nowhere.has_screen_access())), "denied");

  permissions.reset_grants("org.dornak.Dornak");  // runs nothing, never fails
}

// An X server that has stopped accepts connections and never answers: the test says "denied"
// once its time is up instead of waiting for the server.
TEST(ScreenAccess, AStoppedServerIsDeniedAfterTheLimit) {
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t server = fork();
  ASSERT_GE(server, 0);
  if (server == 0) {
    dup2(out[1], 1);
    close(out[0]);
    execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", "1", "-screen", "0", "320x240x24", "-nolisten", "tcp", nullptr);
    _exit(127);
  }
  close(out[1]);
  std::string number;
  char ch;
  while (read(out[0], &ch, 1) == 1 && ch != '\n') number += ch;
  close(out[0]);
  ASSERT_FALSE(number.empty()) << "Xvfb did not start";
  const std::string display = ":" + number;
  EXPECT_TRUE(platform::X11Permissions(display).has_screen_access());

  kill(server, SIGSTOP);
  using namespace std::chrono;
  const auto start = steady_clock::now();
  EXPECT_FALSE(platform::X11Permissions(display, milliseconds(500)).has_screen_access());
  const auto took = steady_clock::now() - start;
  EXPECT_GE(took, milliseconds(450));
  EXPECT_LT(took, seconds(3));
  kill(server, SIGKILL);
  waitpid(server, nullptr, 0);
}

}  // namespace
