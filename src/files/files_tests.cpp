/*
 * Checks the naming, saving, marking and revealing of files against a real file system and a real
 * message bus. The save tests work in a scratch folder and pass a fixed date-time, so that the
 * expected names are known and clashes can be forced. The mark is read back through an outside
 * tool and compared with a separate hexadecimal copy. Failures come from a write fault, whose hook
 * looks into the folder at the moment of the stop, and from a file system mounted in a child
 * process. For revealing, the test itself plays the file manager on a private bus.
 */
#include "files/files.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "core/log.h"
#include "core/whole_file.h"
#include "support/bus.h"
#include "support/scratch.h"

using namespace dornak;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// std::tm counts years from 1900 and months from 0, so March 2026 becomes tm_year 126 and tm_mon
// 2. The weekday, day of the year and daylight-saving fields stay 0, which is enough because
// file_name reads only the six fields set here.
std::tm at(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return t;
}

using ScratchDir = dornak::testing::ScratchDir;
using dornak::testing::read_file;

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// The mark as the getfattr tool reads it back, in hexadecimal.
std::string getfattr_hex(const fs::path& p) {
  // od turns the raw value into hexadecimal pairs and tr joins them into one string. Error output
  // is dropped, so a missing attribute or a missing tool shows up as an empty result. The path
  // stands between single quotes and must not contain one.
  std::string command = "getfattr --only-values -e hex -n 'user.com.apple.metadata:kMDItemIsScreenCapture' '" +
                        p.string() + "' 2>/dev/null | od -An -tx1 | tr -d ' \\n'";
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    pclose(pipe);
  }
  return out;
}

// The 42 bytes of kScreenCaptureValue as 84 digits, written out separately so that a changed
// constant does not confirm itself.
constexpr const char* kMarkHex =
    "62706c6973743030090800000000000001010000000000000001000000000000000000000000000000"
    "09";

TEST(FileName, DatedPatternAndCounter) {
  EXPECT_EQ(files::file_name(at(2026, 3, 7, 9, 5, 31), "png"), "Dornak 2026-03-07 um 09.05.31.png");
  EXPECT_EQ(files::file_name(at(2026, 12, 31, 0, 0, 0), "jpg"), "Dornak 2026-12-31 um 00.00.00.jpg");
  EXPECT_EQ(files::file_name(at(2027, 1, 1, 23, 59, 59), "mp4"), "Dornak 2027-01-01 um 23.59.59.mp4");
  // The time itself contains dots, so only a split at the last one keeps "09.05.31" together.
  EXPECT_EQ(files::numbered("Dornak 2026-03-07 um 09.05.31.png", 2), "Dornak 2026-03-07 um 09.05.31 2.png");
  EXPECT_EQ(files::numbered("a.b.png", 10), "a.b 10.png");
  EXPECT_EQ(files::numbered("ohne", 3), "ohne 3");
}

TEST(SaveInFolder, SameSecondTakesTheNextCounterAndMarksEveryFile) {
  ScratchDir dir;
  auto folder = dir.path() / "neu" / "tiefer";  // created with its parents
  auto when = at(2026, 3, 7, 9, 5, 31);
  std::vector<fs::path> paths;
  // All three saves use the same second. The first takes the plain name; the second finds it taken
  // and moves on to counter 2; the third is refused twice and ends at 3.
  for (std::string_view content : {"eins", "zwei", "drei"}) {
    auto path = files::save_in_folder(folder, bytes_of(content), "png", when);
    ASSERT_TRUE(path) << path.error().message();
    paths.push_back(*path);
  }
  EXPECT_EQ(paths[0], folder / "Dornak 2026-03-07 um 09.05.31.png");
  EXPECT_EQ(paths[1], folder / "Dornak 2026-03-07 um 09.05.31 2.png");
  EXPECT_EQ(paths[2], folder / "Dornak 2026-03-07 um 09.05.31 3.png");
  EXPECT_EQ(read_file(paths[0]), "eins");
  EXPECT_EQ(read_file(paths[2]), "drei");
  for (const auto& p : paths) EXPECT_EQ(getfattr_hex(p), kMarkHex) << p;

  // A folder or a link bearing the name counts as taken too.
  auto later = at(2026, 3, 7, 9, 5, 32);
  // The folder blocks the plain name and the dangling link blocks counter 2, so the save has to
  // end at 3. Naming a file fails on an existing link even when its target is missing.
  fs::create_directory(folder / files::file_name(later, "jpg"));
  fs::create_symlink(dir.path() / "nirgends", folder / files::numbered(files::file_name(later, "jpg"), 2));
  auto path = files::save_in_folder(folder, bytes_of("x"), "jpg", later);
  ASSERT_TRUE(path);
  EXPECT_EQ(path->filename(), "Dornak 2026-03-07 um 09.05.32 3.jpg");
  EXPECT_FALSE(fs::exists(dir.path() / "nirgends"));  // nothing written through the link
}

TEST(SaveInFolder, ConcurrentSavesInOneSecondNeverOverwriteEachOther) {
  ScratchDir dir;
  auto when = at(2026, 3, 7, 9, 5, 31);
  constexpr int kSaves = 16;
  std::vector<std::thread> threads;
  std::mutex mutex;
  std::set<fs::path> paths;
  for (int i = 0; i < kSaves; ++i)
    threads.emplace_back([&, i] {
      // The save runs outside the lock, which guards only the set, so that the threads really
      // compete for the names.
      auto path = files::save_in_folder(dir.path(), bytes_of("Inhalt " + std::to_string(i)), "png", when);
      // A failed assertion returns from this lambda only. The path is then missing from the set,
      // and the size check after the joins fails too.
      ASSERT_TRUE(path);
      std::lock_guard lock(mutex);
      paths.insert(*path);
    });
  for (auto& t : threads) t.join();
  // Two saves that returned the same path would collapse into one entry, leaving fewer than 16.
  ASSERT_EQ(paths.size(), static_cast<std::size_t>(kSaves));
  std::set<std::string> contents;
  for (const auto& p : paths) contents.insert(read_file(p));
  EXPECT_EQ(contents.size(), static_cast<std::size_t>(kSaves));  // every save kept its own bytes
}

TEST(SaveInFolder, ASaveStoppedAtAnyWriteLeavesNoFileUnderAName) {
  // What the folder holds when a write stops is what a program killed at that moment leaves.
  ScratchDir dir;
  // That is 12305 bytes, so the last stop, 12304, is one byte short of the whole file, while stop
  // 0 fails before anything is written.
  const std::vector<std::uint8_t> bytes(3 * 4096 + 17, 0x42);
  for (std::size_t stop : {std::size_t{0}, std::size_t{1}, std::size_t{4096}, bytes.size() - 1}) {
    SCOPED_TRACE(stop);
    std::vector<std::string> seen;
    {
      // The hook runs while the new file is still open. An unnamed file does not appear in the
      // listing, whereas the hidden temporary name would, so this expects a scratch folder on a
      // file system that supports O_TMPFILE.
      whole_file::testing::WriteFault fault(stop, ENOSPC, [&] {
        for (const auto& entry : fs::directory_iterator(dir.path())) seen.push_back(entry.path().filename().string());
      });
      auto saved = files::save_in_folder(dir.path(), bytes, "png", at(2026, 3, 7, 9, 5, 31));
      ASSERT_FALSE(saved);
      EXPECT_EQ(saved.error(), std::errc::no_space_on_device);
    }
    // The fault ended with the block above, so neither the next round nor the full save below is
    // still subject to it.
    EXPECT_EQ(seen, std::vector<std::string>{});
    EXPECT_TRUE(fs::is_empty(dir.path()));
  }
  // Once whole, the file appears under its name with every byte and the mark.
  auto saved = files::save_in_folder(dir.path(), bytes, "png", at(2026, 3, 7, 9, 5, 31));
  ASSERT_TRUE(saved);
  EXPECT_EQ(fs::file_size(*saved), bytes.size());
  EXPECT_EQ(getfattr_hex(*saved), kMarkHex);
}

TEST(SaveInFolder, FolderThatCannotBeCreatedFailsAndWritesNothing) {
  ScratchDir dir;
  // The stream is a temporary object, so the file is written and closed by the end of this
  // statement. Being a regular file, it cannot hold the folder "unter", and the save fails before
  // it opens anything.
  std::ofstream(dir.path() / "datei") << "kein Ordner";
  auto result = files::save_in_folder(dir.path() / "datei" / "unter", bytes_of("x"), "png", at(2026, 1, 1, 0, 0, 0));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), std::errc::not_a_directory);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  EXPECT_EQ(read_file(dir.path() / "datei"), "kein Ordner");

  EXPECT_FALSE(files::new_recording_path(dir.path() / "datei" / "unter"));
}

TEST(NewRecordingPath, FreeMp4NameAndNothingWritten) {
  ScratchDir dir;
  auto path = files::new_recording_path(dir.path() / "Aufnahmen");
  ASSERT_TRUE(path);
  EXPECT_EQ(path->parent_path(), dir.path() / "Aufnahmen");
  EXPECT_EQ(path->extension(), ".mp4");
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // name carries the current time, which is why it is not compared in full.
  EXPECT_EQ(path->filename().string().rfind("Dornak ", 0), 0u);
  EXPECT_FALSE(fs::exists(*path));
  // An empty file is enough to occupy the name. The next call gives counter 2, or the plain name
  // of a later second if the clock has moved on, so only a difference is checked.
  std::ofstream(*path) << "";
  auto next = files::new_recording_path(dir.path() / "Aufnahmen");
  ASSERT_TRUE(next);
  EXPECT_NE(*next, *path);
}

TEST(MarkAsScreenCapture, ErrorsOfTheSystemAreErrors) {
  ScratchDir dir;
  EXPECT_EQ(files::mark_as_screen_capture(dir.path() / "fehlt").error(), std::errc::no_such_file_or_directory);
  // The explicit length keeps the null byte inside the string. Passed on as a C string, the path
  // would end there and name the file "a" instead, which is why it is refused before the system
  // call.
  EXPECT_EQ(files::mark_as_screen_capture(std::string("a\0b", 3)).error(), std::errc::invalid_argument);
  std::ofstream(dir.path() / "f") << "x";
  ASSERT_TRUE(files::mark_as_screen_capture(dir.path() / "f"));
  ASSERT_TRUE(files::mark_as_screen_capture(dir.path() / "f"));  // replacing the value is fine
  EXPECT_EQ(getfattr_hex(dir.path() / "f"), kMarkHex);
}

// A file system without user attributes (ramfs), mounted in a mount namespace of a child
// process so that nothing outside the test sees it.
TEST(MarkAsScreenCapture, FileSystemWithoutUserAttributesIsAWarningAndTheSaveSucceeds) {
  ScratchDir dir;
  pid_t child = fork();
  // The child leaves through _exit on both of its paths, so it neither runs the remaining tests
  // nor destroys the parent's scratch folder.
  if (child == 0) {
    // Root may mount in a new mount namespace directly; another user first needs a user namespace
    // to gain that right.
    int flags = CLONE_NEWNS | (geteuid() == 0 ? 0 : CLONE_NEWUSER);
    // Making the whole tree private keeps the ramfs mount from spreading back to the parent's
    // namespace. Status 77 tells the parent that the set-up was refused, which is a skip and not a
    // failure.
    if (unshare(flags) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("none", dir.path().c_str(), "ramfs", 0, nullptr) != 0)
      _exit(77);
    std::string warning;
    logging::set_sink([&](const logging::Record& r) {
      if (r.level == logging::Level::Warn) warning = std::string(r.message);
    });
    auto path = files::save_in_folder(dir.path(), bytes_of("Bild"), "png", at(2026, 3, 7, 9, 5, 31));
    // With a size of 0, getxattr returns the length of the value, so a negative result means that
    // the file carries no mark. The save must succeed with its content intact and the warning
    // logged all the same.
    bool ok = path && read_file(*path) == "Bild" &&
              warning.rfind("Bildschirmfoto-Markierung nicht gesetzt: ", 0) == 0 &&
              getxattr(path->c_str(), files::kScreenCaptureAttribute, nullptr, 0) < 0;
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  // The exit status has a meaning only after a normal exit, so a child killed by a signal fails
  // here.
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace with ramfs here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(SaveFolder, SettingThenDesktopThenTemporaryFolder) {
  // A given setting is returned as it is, without a look at the disk, so this folder need not
  // exist.
  EXPECT_EQ(files::save_folder(std::string("/srv/bilder")), fs::path("/srv/bilder"));
  ScratchDir home;
  const char* old_home = std::getenv("HOME");
  // Copied because setenv may invalidate the pointer that getenv returned.
  std::string saved_home = old_home ? old_home : "";
  setenv("HOME", home.path().c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home.path() / ".config").c_str(), 1);
  EXPECT_EQ(files::save_folder(std::nullopt), home.path() / "Desktop");
  unsetenv("XDG_CONFIG_HOME");
  if (old_home) setenv("HOME", saved_home.c_str(), 1);
}

TEST(Reveal, AsksTheFileManagerToShowTheFile) {
  dornak::testing::PrivateBus bus;
  // The message-bus flag makes GDBus introduce itself to the bus and receive a unique name,
  // without which it could not request a well-known one.
  GDBusConnection* server = g_dbus_connection_new_for_address_sync(
      bus.address().c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  ASSERT_NE(server, nullptr);
  // The argument types match what `reveal` sends: an array of URIs and one string.
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(
      "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
      "<arg type='as' direction='in'/><arg type='s' direction='in'/></method></interface></node>",
      nullptr);
  struct Seen {
    std::mutex mutex;
    std::vector<std::string> uris;
  } seen;
  static const GDBusInterfaceVTable vtable{[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                              GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
                                             // The handler is a plain function pointer and cannot
                                             // capture, so the record arrives through the user
                                             // data given at registration.
                                             auto* s = static_cast<Seen*>(data);
                                             GVariantIter* uris;
                                             const gchar* startup;
                                             // "as" yields an iterator that has to be freed, while
                                             // "&s" only borrows the string from `params`. The
                                             // URIs are borrowed too, until emplace_back copies
                                             // them.
                                             g_variant_get(params, "(as&s)", &uris, &startup);
                                             const gchar* uri;
                                             std::lock_guard lock(s->mutex);
                                             while (g_variant_iter_loop(uris, "&s", &uri)) s->uris.emplace_back(uri);
                                             g_variant_iter_free(uris);
                                             g_dbus_method_invocation_return_value(invocation, nullptr);
                                           },
                                           nullptr,
                                           nullptr,
                                           {}};
  // The object is registered before the name is requested, so a call sent to the name finds it in
  // place.
  g_dbus_connection_register_object(server, "/org/freedesktop/FileManager1", info->interfaces[0], &vtable, &seen,
                                    nullptr, nullptr);
  GVariant* owned = g_dbus_connection_call_sync(
      server, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", "org.freedesktop.FileManager1", 4u), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  ASSERT_NE(owned, nullptr);
  g_variant_unref(owned);

  const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  std::string saved = old ? old : "";
  setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  // `reveal` looks up the bus address before it starts its task and gives the task a copy, so the
  // variable has to hold only until this call returns. The path need not exist, because it is
  // merely turned into a URI.
  files::reveal("/tmp/Bilder/Dornak 2026-03-07 um 09.05.31 ä.png");
  if (old) setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);

  // The server's calls are dispatched in this thread's default context.
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < deadline) {
    // The handler runs inside this call and takes the same mutex, so the lock below must come
    // after it; held across the call, it would block this thread on itself. FALSE keeps the call
    // from waiting, so the deadline is checked regularly.
    g_main_context_iteration(nullptr, FALSE);
    std::lock_guard lock(seen.mutex);
    if (!seen.uris.empty()) break;
    std::this_thread::sleep_for(5ms);
  }
  std::lock_guard lock(seen.mutex);
  // A space becomes %20, and "ä", the bytes C3 A4 in UTF-8, becomes %C3%A4.
  EXPECT_EQ(seen.uris, std::vector<std::string>{"file:///tmp/Bilder/Dornak%202026-03-07%20um%2009.05.31%20%C3%A4.png"});
  g_dbus_connection_flush_sync(server, nullptr, nullptr);  // the answer leaves before the server goes
  g_dbus_node_info_unref(info);
  g_object_unref(server);
}

}  // namespace
