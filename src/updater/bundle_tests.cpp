// The bundle replacement on real folders: the exchange, the fallbacks through replaced system
// calls, and every refusal leaving the installed version as it was.
#include "updater/archive.h"
#include "updater/bundle.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

#include "core/log.h"
#include "updater/config.h"
#include "updater/test_support.h"

namespace dornak::updater {
namespace {

namespace fs = std::filesystem;
namespace t = testing;
using t::TarEntry;

// The span only points into `s`, so the string must outlive it. A temporary archive written inside
// the call still works, because it lives to the end of the whole expression.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Each entry is a path, its content, its mode and then a link target; a path ending in "/" is a
// folder. The program file holds its version number as text, so reading the installed `dornak`
// tells which version stands there.
std::vector<TarEntry> release(const std::string& top = "Dornak") {
  return {{top + "/"},
          {top + "/" + std::string(kInstallMarkerFile), ""},
          {top + "/dornak", "0.4.1", 0755},
          {top + "/lib/"},
          {top + "/lib/current", "", 0644, "../dornak"}};
}

class BundleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The working folders go to the system's temporary folder: point it into the scratch folder.
    tmp_ = dir_.path() / "tmp";
    fs::create_directories(tmp_);
    // getenv hands out a pointer into the environment, which the setenv below may invalidate, so
    // the value is copied first. An unset variable and an empty one both become "", and TearDown
    // then unsets it.
    old_tmpdir_ = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    setenv("TMPDIR", tmp_.c_str(), 1);
    install_ = dir_.path() / "opt" / "Dornak";
    t::write_file(install_ / kInstallMarkerFile, "");
    t::write_file(install_ / "dornak", "0.4.0");
    // The sink holds `this`, so TearDown must take it out before the fixture is gone. Messages are
    // kept in the order they were logged.
    logging::set_sink([this](const logging::Record& r) { log_.emplace_back(r.message); });
  }
  void TearDown() override {
    logging::set_sink(nullptr);
    if (old_tmpdir_.empty()) {
      unsetenv("TMPDIR");
    } else {
      setenv("TMPDIR", old_tmpdir_.c_str(), 1);
    }
  }

  // Checks both halves of an attempt: the version text in the installed program, and a temporary
  // folder with nothing in it. A leftover working folder fails here even when the version is
  // right.
  void expect_installed(const std::string& version) {
    EXPECT_EQ(t::read_file(install_ / "dornak"), version);
    EXPECT_TRUE(fs::is_empty(tmp_)) << "working folders left behind";
  }

  t::ScratchDir dir_;
  fs::path tmp_;
  fs::path install_;
  std::string old_tmpdir_;
  std::vector<std::string> log_;
};

TEST_F(BundleTest, ExchangesTheFolders) {
  const auto archive = t::make_tar_gz(release());
  ASSERT_TRUE(replace_bundle(install_, bytes_of(archive), "dornak"));
  expect_installed("0.4.1");
  EXPECT_EQ(fs::status(install_).permissions() & fs::perms::all, static_cast<fs::perms>(0755));
  EXPECT_EQ(fs::status(install_ / "dornak").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  EXPECT_EQ(fs::read_symlink(install_ / "lib" / "current"), "../dornak");
  EXPECT_FALSE(fs::exists(install_.parent_path() / "Dornak (previous version)"));
}

TEST_F(BundleTest, RefusesBadArchivesAndLeavesTheInstalledVersion) {
  struct Case {
    const char* name;
    std::vector<TarEntry> entries;
    std::string text;
  };
  const std::string marker = std::string(kInstallMarkerFile);
  const std::string layout =
      "Das Archiv enthält keinen Dornak-Programmordner (" + marker + " fehlt); die installierte Version bleibt";
  const std::string no_program =
      "Das Archiv enthält das Programm dornak nicht als ausführbare Datei; die installierte Version bleibt";
  // Appends the bad entries to a release that is otherwise complete, so that the added entries are
  // the one thing left to refuse.
  auto with = [&](std::vector<TarEntry> extra) {
    auto e = release();
    e.insert(e.end(), extra.begin(), extra.end());
    return e;
  };
  // Unpacking drops the first path component, which decides several cases. `Dornak/lib/out`
  // becomes `lib/out`, and its target `../../escaped` climbs one level above the unpack folder.
  // With `./Dornak` just the `.` goes, so the marker ends up one folder too deep and the layout is
  // refused. `current/../..` stays inside when folded as text, but `current` is itself a link, so
  // it is refused. The last four carry the marker and fail on the program: absent, mode 0644, a
  // folder, or a link, even to an executable file.
  const std::vector<Case> cases = {
      {"parent folder entry", with({{"Dornak/../../escaped", "x"}}),
       "Archiveintrag verlässt den Entpackordner: Dornak/../../escaped"},
      {"parent folder first", with({{"../escaped", "x"}}), "Archiveintrag verlässt den Entpackordner: ../escaped"},
      {"absolute path", with({{"/tmp/escaped", "x"}}), "Archiveintrag mit absolutem Pfad: /tmp/escaped"},
      {"link out", with({{"Dornak/lib/out", "", 0644, "../../escaped"}}),
       "Verknüpfung im Archiv zeigt aus dem Entpackordner: Dornak/lib/out -> ../../escaped"},
      {"absolute link", with({{"Dornak/etc", "", 0644, "/etc"}}),
       "Verknüpfung im Archiv zeigt aus dem Entpackordner: Dornak/etc -> /etc"},
      {"climbing through a link", with({{"Dornak/lib/up", "", 0644, "current/../.."}}),
       "Verknüpfung im Archiv zeigt aus dem Entpackordner: Dornak/lib/up -> current/../.."},
      {"hard link out", with({{"Dornak/passwd", "", 0644, "", "../etc/passwd"}}),
       "Archiveintrag verlässt den Entpackordner: ../etc/passwd"},
      {"hard link to a link", with({{"Dornak/lib/up", "", 0644, ".."}, {"Dornak/up", "", 0644, "", "Dornak/lib/up"}}),
       "Feste Verknüpfung im Archiv zeigt auf eine Verknüpfung: Dornak/up"},
      {"nested folder", release("./Dornak"), layout},
      {"empty folder", {{"Dornak/"}}, layout},
      {"marker without the program", {{"Dornak/"}, {"Dornak/" + marker, ""}}, no_program},
      {"program not executable", {{"Dornak/"}, {"Dornak/" + marker, ""}, {"Dornak/dornak", "0.4.1", 0644}}, no_program},
      {"program is a folder", {{"Dornak/"}, {"Dornak/" + marker, ""}, {"Dornak/dornak/"}}, no_program},
      {"program is a link",
       {{"Dornak/"}, {"Dornak/" + marker, ""}, {"Dornak/x", "", 0755}, {"Dornak/dornak", "", 0644, "x"}},
       no_program},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto archive = t::make_tar_gz(c.entries);
    const auto r = replace_bundle(install_, bytes_of(archive), "dornak");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), c.text);
    expect_installed("0.4.0");
    // Where an escape would land: from a folder directly in `opt`, `../escaped` ends in `opt` and
    // `../../escaped` in the scratch folder. From a folder directly in `tmp_`, a single step up
    // ends in `tmp_` itself, which expect_installed has just found empty.
    EXPECT_FALSE(fs::exists(dir_.path() / "escaped"));
    EXPECT_FALSE(fs::exists(dir_.path() / "opt" / "escaped"));
  }

  // Writing through a link the archive made itself: a link inside, then one below it whose ".."
  // would climb out of the folder the first one points to.
  const auto through =
      t::make_tar_gz(with({{"Dornak/a/"}, {"Dornak/a/up", "", 0644, ".."}, {"Dornak/a/up/l", "", 0644, "../escaped"}}));
  // Read as text, `a/up/../escaped` is `a/escaped` and stays inside. On disk `a/up` is the top
  // folder, so `l` would be created there and its `../escaped` would point out. The first link is
  // allowed by itself; the refusal comes with the entry that passes through it.
  const auto r = replace_bundle(install_, bytes_of(through), "dornak");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Archiveintrag führt durch eine Verknüpfung: Dornak/a/up/l");
  expect_installed("0.4.0");

  // Bytes that are no gzip-compressed tar, and a cut-off archive.
  const auto good = t::make_tar_gz(release());
  // The half archive still begins as a valid gzip stream, so its fault shows later than that of
  // the plain text. The error texts are left open; nothing may be replaced or left behind.
  for (const std::string& bytes : {std::string("not an archive"), good.substr(0, good.size() / 2)}) {
    EXPECT_FALSE(replace_bundle(install_, bytes_of(bytes), "dornak"));
    expect_installed("0.4.0");
  }
}

TEST(UnpackArchive, StopsAtTheSizeLimit) {
  // 64 MiB of zeros pack into a few kilobytes: the unpacking stops at the limit and leaves nothing.
  t::ScratchDir dir;
  const auto bomb = t::make_tar_gz({{"Dornak/"}, {"Dornak/zeros", std::string(64 << 20, '\0')}});
  ASSERT_LT(bomb.size(), 1U << 20);
  const fs::path into = dir.path() / "into";
  fs::create_directories(into);
  const auto r = unpack_archive(bytes_of(bomb), into, UnpackLimits{.max_bytes = 8 << 20});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Das Archiv ist entpackt größer als 8 MiB");
  EXPECT_FALSE(fs::exists(into));
  // Within the limit the same archive unpacks whole.
  fs::create_directories(into);
  // The limit equals the size of the file to the byte: 64 << 20 is still accepted, and the tar
  // headers do not count towards it. The failed run removed `into` itself, hence the new folder
  // above.
  ASSERT_TRUE(unpack_archive(bytes_of(bomb), into, UnpackLimits{.max_bytes = 64 << 20}));
  EXPECT_EQ(fs::file_size(into / "zeros"), 64U << 20);
}

TEST(UnpackArchive, NamesAnEntryWhosePathIsTooLong) {
  // An entry of 1500 characters below a deep unpack folder: each name is allowed, the joined path
  // is not (PATH_MAX). Setting the joined path moves the entry's name in memory, so that a text
  // made from the name handed out before shows under the address sanitizer as a use after free.
  t::ScratchDir dir;
  fs::path into = dir.path();
  // Eleven names of 250 characters with their separators make 2761, and `/into` makes 2766, plus
  // the scratch path. That is short enough to create, and each name stays under the usual limit of
  // 255.
  for (int i = 0; i < 11; ++i) into /= std::string(250, static_cast<char>('i' + i));
  into /= "into";
  std::string name = "Dornak";
  for (int i = 0; i < 5; ++i) name += "/" + std::string(250, static_cast<char>('a' + i));
  // `Dornak` and the five names make 6 + 5 * 251 = 1261 characters; the slash and 238 times `z`
  // fill up to 1500. Joined with at least 2766 that exceeds the 4096 of PATH_MAX on Linux.
  name += "/" + std::string(1500 - name.size() - 1, 'z');
  ASSERT_EQ(name.size(), 1500U);
  ASSERT_GE(into.native().size() + name.size(), std::size_t{PATH_MAX});
  const auto archive = t::make_tar_gz({{"Dornak/"}, {name, "inhalt"}});
  fs::create_directories(into);
  const auto r = unpack_archive(bytes_of(archive), into);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Archiveintrag mit zu langem Pfad: " + name);
  EXPECT_FALSE(fs::exists(into));
}

TEST_F(BundleTest, RefusesAFolderWithoutTheMarker) {
  // A program in a shared folder such as /usr/bin: that folder must never be replaced.
  const fs::path shared = dir_.path() / "usr" / "bin";
  t::write_file(shared / "dornak", "0.4.0");
  t::write_file(shared / "other-program", "keep me");
  const auto archive = t::make_tar_gz(release());
  // The archive is a good one, so the missing marker in the target is the sole reason to refuse. A
  // swap would have taken `other-program` away as well.
  const auto r = replace_bundle(shared, bytes_of(archive), "dornak");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Der Ordner " + shared.string() + " ist kein Dornak-Programmordner (" +
                                  std::string(kInstallMarkerFile) + " fehlt) und wird nicht ersetzt");
  EXPECT_EQ(t::read_file(shared / "other-program"), "keep me");
  EXPECT_TRUE(fs::is_empty(tmp_));
}

TEST_F(BundleTest, MovesWhenTheFileSystemCannotExchange) {
  BundleOps ops = system_bundle_ops();
  ops.exchange = [](const fs::path&, const fs::path&) { return EXDEV; };
  const auto archive = t::make_tar_gz(release());
  ASSERT_TRUE(replace_bundle(install_, bytes_of(archive), "dornak", ops));
  expect_installed("0.4.1");
  ASSERT_FALSE(log_.empty());
  EXPECT_EQ(log_.front(), "cannot swap the app bundles (Invalid cross-device link), moving them instead");
}

TEST_F(BundleTest, KeepsThePreviousVersionWhenTheMoveCannotBeUndone) {
  BundleOps ops = system_bundle_ops();
  // A copy taken before `ops.rename` is overwritten below; calling `ops.rename` from the new
  // lambda would call the lambda itself without end.
  const auto real_rename = ops.rename;
  int calls = 0;
  ops.exchange = [](const fs::path&, const fs::path&) { return EXDEV; };
  // The installed folder moves away; putting the new one in place and moving it back both fail.
  ops.rename = [&](const fs::path& from, const fs::path& to) {
    // Call 1 parks the installed folder, call 2 is to put the new one in place and call 3 to undo
    // call 1. From call 4 on the real rename works again, so the old version can still be brought
    // to its name beside `install_`.
    ++calls;
    return (calls == 2 || calls == 3) ? EIO : real_rename(from, to);
  };
  const auto archive = t::make_tar_gz(release());
  const auto r = replace_bundle(install_, bytes_of(archive), "dornak", ops);
  ASSERT_FALSE(r);
  const fs::path previous = install_.parent_path() / "Dornak (previous version)";
  EXPECT_EQ(r.error().kind(), ErrorKind::RestoreFailed);
  EXPECT_EQ(r.error().text(),
            "failed to install the update and to restore the previous app, which was left at " + previous.string());
  EXPECT_EQ(t::read_file(previous / "dornak"), "0.4.0");
  EXPECT_TRUE(fs::is_empty(tmp_));
  EXPECT_EQ(log_.back(), "failed to install the update: Input/output error");
}

TEST_F(BundleTest, AsksForAdministratorRightsWhenThePlaceIsNotWritable) {
  BundleOps ops = system_bundle_ops();
  // EACCES leads to run_privileged, whereas EXDEV in the tests above leads to plain renames.
  ops.exchange = [](const fs::path&, const fs::path&) { return EACCES; };
  std::vector<PrivilegedMove> asked;
  const auto archive = t::make_tar_gz(release());

  // The prompt cancelled: the installed version stays.
  ops.run_privileged = [&](const PrivilegedMove& m) -> Result<void> {
    asked.push_back(m);
    return fail("abgebrochen");
  };
  auto r = replace_bundle(install_, bytes_of(archive), "dornak", ops);
  ASSERT_FALSE(r);
  // The user's text is fixed; the reason given by run_privileged goes to the log alone.
  EXPECT_EQ(r.error().text(), "Failed to move the new app into place");
  EXPECT_EQ(log_.back(), "failed to move the new app into place: abgebrochen");
  expect_installed("0.4.0");

  // Granted: the fixed script moves the folders (run here without pkexec, as the test is allowed to).
  ops.run_privileged = [&](const PrivilegedMove& m) -> Result<void> {
    asked.push_back(m);
    auto argv = privileged_argv(m);
    argv.erase(argv.begin());
    return t::run(argv) == 0 ? Result<void>{} : fail("script failed");
  };
  ASSERT_TRUE(replace_bundle(install_, bytes_of(archive), "dornak", ops));
  expect_installed("0.4.1");
  ASSERT_EQ(asked.size(), 2U);
  EXPECT_EQ(asked[1].install_path, install_);
  EXPECT_EQ(asked[1].backup_path.filename(), "current_app");
}

TEST_F(BundleTest, ThePrivilegedMoveKeepsTheOwnerOfTheInstalledFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "changing owners needs root";
  // Owner and group get different numbers, so mixing them up shows. The mode 0750 set below
  // differs from the 0755 that a plain exchange yields, so finding it afterwards means it was
  // taken from the old folder.
  ASSERT_EQ(::chown(install_.c_str(), 4321, 4322), 0);
  ASSERT_EQ(::chown((install_ / "dornak").c_str(), 4321, 4322), 0);
  ASSERT_EQ(::chmod(install_.c_str(), 0750), 0);
  BundleOps ops = system_bundle_ops();
  ops.exchange = [](const fs::path&, const fs::path&) { return EACCES; };
  ops.run_privileged = [&](const PrivilegedMove& m) -> Result<void> {
    auto argv = privileged_argv(m);
    argv.erase(argv.begin());
    return t::run(argv) == 0 ? Result<void>{} : fail("script failed");
  };
  ASSERT_TRUE(replace_bundle(install_, bytes_of(t::make_tar_gz(release())), "dornak", ops));
  expect_installed("0.4.1");
  for (const fs::path& p : {install_, install_ / "dornak", install_ / "lib" / "current"}) {
    struct stat st {};
    // lstat looks at the link itself; stat would report the owner of `dornak` behind it. The old
    // folder had no `lib/current`, so that owner cannot have come from a file of the same name.
    ASSERT_EQ(::lstat(p.c_str(), &st), 0) << p;
    EXPECT_EQ(st.st_uid, 4321U) << p;
    EXPECT_EQ(st.st_gid, 4322U) << p;
  }
  EXPECT_EQ(fs::status(install_).permissions() & fs::perms::all, static_cast<fs::perms>(0750));
}

TEST(PrivilegedMove, PathsStayArgumentsOfTheirOwn) {
  const PrivilegedMove move{"/tmp/new dir", "/opt/it's $(reboot)", "/tmp/b;ack`x`"};
  const auto argv = privileged_argv(move);
  // With `sh -c`, the argument after the script becomes $0, so the three paths have to begin at
  // argv[5] to arrive as $1 to $3. One element less before them would shift all three by one.
  ASSERT_EQ(argv.size(), 8U);
  EXPECT_EQ(argv[0], "pkexec");
  EXPECT_EQ(argv[1], "/bin/sh");
  EXPECT_EQ(argv[3], kPrivilegedMoveScript);
  EXPECT_EQ(argv[5], "/tmp/new dir");
  EXPECT_EQ(argv[6], "/opt/it's $(reboot)");
  EXPECT_EQ(argv[7], "/tmp/b;ack`x`");

  // The script moves folders whose names a shell would otherwise read as code.
  t::ScratchDir dir;
  // If the shell ran this name as code, `touch pwned` would leave a file in its working folder;
  // the checks at the end look there and in the scratch folder.
  const fs::path install = dir.path() / "it's $(touch pwned) Dornak";
  const fs::path fresh = dir.path() / "new \"one\"";
  const fs::path backup = dir.path() / "back;up";
  t::write_file(install / "dornak", "0.4.0");
  t::write_file(fresh / "dornak", "0.4.1");
  // The order is that of the struct's fields: new, installed, backup. Swapping the first two would
  // make the script replace the new folder by the old one.
  auto args = privileged_argv({fresh, install, backup});
  args.erase(args.begin());
  ASSERT_EQ(t::run(args), 0);
  EXPECT_EQ(t::read_file(install / "dornak"), "0.4.1");
  EXPECT_FALSE(fs::exists(backup));
  EXPECT_FALSE(fs::exists(fresh));
  EXPECT_FALSE(fs::exists("pwned"));
  EXPECT_FALSE(fs::exists(dir.path() / "pwned"));
}

TEST(PreviousVersionName, KeepsTheExtensionLast) {
  EXPECT_EQ(previous_version_name("/opt/Dornak"), "Dornak (previous version)");
  EXPECT_EQ(previous_version_name("/opt/Dornak.app"), "Dornak (previous version).app");
}

}  // namespace
}  // namespace dornak::updater
