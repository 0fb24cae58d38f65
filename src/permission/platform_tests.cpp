// The screen-access test against the real X server of the test session.
#include "permission/platform.h"

#include <gtest/gtest.h>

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

}  // namespace
