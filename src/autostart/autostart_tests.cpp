// The autostart entry: Exec escaping (checked by GLib's own reading of desktop entries, which
// starts the program), the enabled rule, and writing and removing the entry.
#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "autostart/autostart.h"
#include "support/scratch.h"

namespace dornak::autostart {
namespace {

namespace fs = std::filesystem;

using dornak::testing::read_file;

TEST(Autostart, ExecArgumentTable) {
  struct Case {
    std::string argument;
    std::string exec;
  };
  const std::vector<Case> cases = {
      {"/opt/dornak/dornak", "/opt/dornak/dornak"},
      {"/opt/Mein Dornak/dornak", "\"/opt/Mein Dornak/dornak\""},
      {"/opt/100%/dornak", "/opt/100%%/dornak"},
      {"/opt/\"x\"/dornak", "\"/opt/\\\\\"x\\\\\"/dornak\""},
      {"/opt/a\\b", "\"/opt/a\\\\\\\\b\""},
      {"/opt/$HOME/`x`", "\"/opt/\\\\$HOME/\\\\`x\\\\`\""},
      {"/opt/it's", "\"/opt/it's\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    EXPECT_EQ(exec_argument(c.argument), c.exec);
  }
}

// The program as a desktop reads the entry: the string value's escapes, then %% to %, then the
// quoting rules (the order in which GLib expands an Exec line).
std::vector<std::string> exec_argv(const fs::path& entry) {
  GKeyFile* file = g_key_file_new();
  EXPECT_TRUE(g_key_file_load_from_file(file, entry.c_str(), G_KEY_FILE_NONE, nullptr));
  gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
  g_key_file_free(file);
  std::string expanded;
  for (const char* c = exec; c != nullptr && *c != '\0'; ++c) {
    if (*c == '%' && c[1] == 'F') {  // the files a launcher passes: none here
      ++c;
      continue;
    }
    expanded += *c;
    if (*c == '%' && c[1] == '%') ++c;
  }
  g_free(exec);
  gchar** argv = nullptr;
  gint argc = 0;
  EXPECT_TRUE(g_shell_parse_argv(expanded.c_str(), &argc, &argv, nullptr)) << expanded;
  std::vector<std::string> args(argv, argv + argc);
  g_strfreev(argv);
  return args;
}

std::string program_of(const fs::path& entry) {
  auto args = exec_argv(entry);
  return args.size() == 1 ? args[0] : "";
}

// Every awkward path survives: read back as a desktop reads it, and (GLib refuses a "%" in the
// program path before it expands "%%") started by GLib itself.
TEST(Autostart, EntryStartsTheProgramAtAnAwkwardPath) {
  dornak::testing::ScratchDir dir("dornak-autostart");
  for (std::string folder : {"plain", "mit Leerzeichen", "100% \"echt\"", "a\\b $x `y` 'z'"}) {
    SCOPED_TRACE(folder);
    const fs::path program_dir = dir.path() / folder;
    fs::create_directories(program_dir);
    const fs::path program = program_dir / "dornak";
    const fs::path marker = dir.path() / "gestartet";
    fs::remove(marker);
    std::ofstream(program) << "#!/bin/sh\nprintf '%s\\n' \"$0\" > '" << marker.string() << "'\n";
    fs::permissions(program, fs::perms::owner_all);

    XdgLoginItem item(dir.path() / "autostart" / "org.dornak.Dornak.desktop", program);
    ASSERT_TRUE(item.set_enabled(true));
    EXPECT_EQ(program_of(item.entry()), program.string());
    if (folder.find('%') != std::string::npos) continue;
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(item.entry().c_str());
    ASSERT_NE(info, nullptr) << read_file(item.entry());
    GError* error = nullptr;
    ASSERT_TRUE(g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &error)) << (error ? error->message : "");
    g_object_unref(info);
    // The started script writes its line whenever the machine gets to it: wait for the whole line.
    for (int i = 0; i < 1000 && !read_file(marker).ends_with('\n'); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(read_file(marker), program.string() + "\n");
  }
}

TEST(Autostart, EnabledRuleTable) {
  dornak::testing::ScratchDir dir("dornak-autostart");
  const fs::path entry = dir.path() / "org.dornak.Dornak.desktop";
  struct Case {
    std::optional<std::string> text;  // none: no file
    bool enabled;
  };
  const std::string head = "[Desktop Entry]\nType=Application\nName=Dornak\nExec=dornak\n";
  const std::vector<Case> cases = {
      {std::nullopt, false},
      {head, true},
      {head + "Hidden=true\n", false},
      {head + "Hidden=false\n", true},
      {head + "X-GNOME-Autostart-enabled=false\n", false},
      {head + "X-GNOME-Autostart-enabled=true\n", true},
      {head + "Hidden=vielleicht\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.value_or("(keine Datei)"));
    fs::remove(entry);
    if (c.text) std::ofstream(entry) << *c.text;
    EXPECT_EQ(is_enabled_entry(entry), c.enabled);
  }
}

TEST(Autostart, SwitchingWritesWholeEntriesAndRemovesThem) {
  dornak::testing::ScratchDir dir("dornak-autostart");
  const fs::path entry = dir.path() / "config" / "autostart" / "org.dornak.Dornak.desktop";
  XdgLoginItem item(entry, "/opt/dornak/dornak");
  EXPECT_FALSE(item.enabled());
  EXPECT_TRUE(item.set_enabled(false));  // nothing to remove is fine
  ASSERT_TRUE(item.set_enabled(true));
  EXPECT_TRUE(item.enabled());
  EXPECT_EQ(read_file(entry), entry_text("/opt/dornak/dornak"));
  EXPECT_FALSE(fs::exists(entry.string() + ".tmp"));
  // A desktop that switched it off: enabling writes it anew.
  std::ofstream(entry, std::ios::app) << "Hidden=true\n";
  EXPECT_FALSE(item.enabled());
  ASSERT_TRUE(item.set_enabled(true));
  EXPECT_TRUE(item.enabled());
  ASSERT_TRUE(item.set_enabled(false));
  EXPECT_FALSE(fs::exists(entry));

  // A folder that cannot be made gives the system's text.
  std::ofstream(dir.path() / "datei") << "";
  XdgLoginItem blocked(dir.path() / "datei" / "autostart" / "x.desktop", "/opt/dornak/dornak");
  auto failed = blocked.set_enabled(true);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("Not a directory"), std::string::npos) << failed.error();
}

}  // namespace
}  // namespace dornak::autostart

namespace dornak::autostart {
namespace {

// The launcher that the installed folder puts into the application menu starts the program beside
// it, whatever the folder is called, and brings the icon along.
TEST(DesktopEntry, InstallCommandPutsLauncherAndIconIntoTheUsersFolders) {
  dornak::testing::ScratchDir dir("dornak-launcher");
  const fs::path source = DORNAK_SOURCE_DIR;
  for (std::string name : {"Dornak", "Mein \"Dornak\" 100% $x"}) {
    SCOPED_TRACE(name);
    const fs::path folder = dir.path() / name;
    fs::create_directories(folder);
    fs::copy_file(source / "packaging/linux/org.dornak.Dornak.desktop", folder / "org.dornak.Dornak.desktop");
    fs::copy_file(source / "packaging/linux/install-desktop-entry.sh", folder / "install-desktop-entry.sh");
    fs::copy_file(source / "frontend/public/icon.png", folder / "org.dornak.Dornak.png");
    std::ofstream(folder / "dornak") << "#!/bin/sh\n";
    fs::permissions(folder / "dornak", fs::perms::owner_all);
    const fs::path home = dir.path() / ("home-" + std::to_string(name.size()));
    fs::create_directories(home);

    const std::string command = "env -u XDG_DATA_HOME HOME='" + home.string() + "' bash '" +
                                (folder / "install-desktop-entry.sh").string() + "' >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const fs::path entry = home / ".local/share/applications/org.dornak.Dornak.desktop";
    EXPECT_EQ(exec_argv(entry), std::vector<std::string>{(folder / "dornak").string()}) << read_file(entry);
    EXPECT_TRUE(fs::exists(home / ".local/share/icons/hicolor/256x256/apps/org.dornak.Dornak.png"));
    EXPECT_NE(read_file(entry).find("Icon=org.dornak.Dornak\n"), std::string::npos);
    // Twice is fine: the entry is replaced whole.
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_FALSE(fs::exists(entry.string() + ".tmp"));
  }
}

}  // namespace
}  // namespace dornak::autostart
