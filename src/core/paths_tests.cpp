/*
 * Checks the folder lookup against a scratch home, first with the XDG variables unset and then
 * with one absolute and one relative value. The environment belongs to the whole process, so the
 * variables are set before each group of lookups.
 */
#include "core/paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "support/scratch.h"

using namespace dornak;

namespace {

TEST(Paths, XdgFoldersAndTheirDefaults) {
  const dornak::testing::ScratchDir scratch("dornak-paths");
  const auto dir = scratch.path();
  std::filesystem::create_directories(dir / "cfg");
  setenv("HOME", dir.c_str(), 1);
  unsetenv("XDG_CONFIG_HOME");
  unsetenv("XDG_STATE_HOME");
  EXPECT_EQ(*paths::config_dir("org.x"), dir / ".config/org.x");
  EXPECT_EQ(*paths::state_dir("org.x"), dir / ".local/state/org.x");
  EXPECT_EQ(*paths::desktop_dir(), dir / "Desktop");

  setenv("XDG_CONFIG_HOME", (dir / "cfg").c_str(), 1);
  setenv("XDG_STATE_HOME", "relative/ignored", 1);
  // The temporary stream closes at the end of this statement, so the entry is on disk before
  // desktop_dir reads it.
  std::ofstream(dir / "cfg/user-dirs.dirs") << "# comment\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n";
  EXPECT_EQ(*paths::config_dir("org.x"), dir / "cfg/org.x");
  EXPECT_EQ(*paths::state_dir("org.x"), dir / ".local/state/org.x");
  EXPECT_EQ(*paths::desktop_dir(), dir / "Schreibtisch");
  unsetenv("XDG_CONFIG_HOME");
  unsetenv("XDG_STATE_HOME");
}

}  // namespace
