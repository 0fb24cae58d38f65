/*
 * Checks how the settings record is read and written as JSON, and how the file behind `Store` is
 * loaded, migrated, kept aside and saved. The record tests go through `parse_settings` and touch
 * no file. The file tests share a fixture that gives each test its own scratch folder and collects
 * log messages, so a test can count warnings as well as look at files. Their usual path is to
 * prepare the current and legacy files, call `Store::load`, perhaps `set`, and then compare three
 * things: the record in memory, the bytes on disk and the names left in the folder.
 */
#include "settings/settings.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "core/log.h"
#include "support/disk_full.h"
#include "support/scratch.h"

using namespace dornak;
using namespace dornak::settings;

namespace {

using dornak::testing::FileSizeLimit;
using dornak::testing::read_file;
using dornak::testing::write_file;

// Sorted, because a directory iterator promises no order. Comparing the whole list also catches
// leftovers such as a temporary file or a ".broken" copy.
std::vector<std::string> entries(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Joins both reading steps, so a syntax error from `json::parse` and a wrong member from
// `from_json` reach the test as the same kind of error.
json::Read<Settings> parse_settings(const std::string& text) {
  auto node = json::parse(text);
  if (!node) return tl::unexpected(node.error());
  return from_json(*node);
}

// Collects every message that reaches the log sink, whatever its level, so an empty `warnings_`
// means that nothing at all was logged.
class SettingsFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    logging::set_sink([this](const logging::Record& r) { warnings_.push_back(std::string(r.message)); });
  }
  // The sink holds `this`, and the fixture object is destroyed after its test. Left installed, it
  // would write into a dead `warnings_`.
  void TearDown() override { logging::set_sink(nullptr); }
  std::filesystem::path current() const { return dir_ / "org.dornak.Dornak" / "settings.json"; }
  std::filesystem::path legacy() const { return dir_ / "org.dornak.snapshots" / "settings.json"; }

  // Must stay declared before `dir_`, which is initialised from it; members are initialised in
  // declaration order.
  dornak::testing::ScratchDir scratch_{"dornak-settings"};
  std::filesystem::path dir_ = scratch_.path();
  std::vector<std::string> warnings_;
};

// Each text is compared with a whole record, so a key that is read must also leave the other
// members at their defaults. An enumeration may come as text or as an object with one key and
// null, as in {"png": null}.
TEST(SettingsRecord, AcceptedForms) {
  Settings no_area;
  no_area.hotkeys.area.reset();
  Settings no_esc_copy;
  no_esc_copy.esc_copies = false;
  Settings png;
  png.save_format = SaveFormat::Png;
  Settings epoch_zero_array;  // 18 values: permissionEpoch keeps its default
  epoch_zero_array.welcome_shown = true;
  Settings epoch_five = epoch_zero_array;
  epoch_five.permission_epoch = 5;

  // Left without its closing bracket so that cases can end it differently: "]" gives 18 of the 19
  // members and the epoch stays 0, while ", 5]" adds the nineteenth and sets it to 5.
  const std::string eighteen =
      R"([{}, null, "auto", false, {}, "editor", "manual", "auto", false, true, false, false, true, "hex", false,)"
      R"( "T3 Code", true, true)";
  const struct {
    std::string text;
    Settings expected;
  } cases[] = {
      {"{}", Settings{}},
      {R"({"escCopies": false})", no_esc_copy},
      {R"({"hotkeys": {"area": null}})", no_area},
      {R"({"saveFormat": {"png": null}, "unknown": [1, {"deep": true}]})", png},
      {R"({"saveFolder": null})", Settings{}},
      {eighteen + "]", epoch_zero_array},
      {eighteen + ", 5]", epoch_five},
      {R"({"hotkeys": [], "afterCapture": [true]})", Settings{}},
  };
  for (const auto& c : cases) {
    // The fatal check comes first because `*read` on a failed result would be undefined.
    auto read = parse_settings(c.text);
    ASSERT_TRUE(read) << c.text << ": " << read.error().text();
    EXPECT_EQ(*read, c.expected) << c.text;
  }
}

// Pins the exact wording and the position. The column is that of the last character read: in
// {"permissionEpoch": 1.0} the number fills columns 21 to 23, so the error names 23. A repeated
// key is reported after its second value, at column 36.
TEST(SettingsRecord, RejectedWithTheReadersText) {
  // One value too many: the 1 fills `permission_epoch`, the last of 19 members, and the 2 has no
  // member to go to. The error then points at the closing bracket, hence `twenty.size()`.
  const std::string twenty =
      R"([{}, null, "auto", false, {}, "editor", "manual", "auto", false, true, false, false, true, "hex", false,)"
      R"( "T3 Code", true, true, 1, 2])";
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {R"({"permissionEpoch": 1.0})", "invalid type: floating point `1.0`, expected u32 at line 1 column 23"},
      {R"({"permissionEpoch": -1})", "invalid value: integer `-1`, expected u32 at line 1 column 22"},
      {R"({"saveFormat": "PNG"})", "unknown variant `PNG`, expected `png` or `auto` at line 1 column 20"},
      {R"({"t3Window": null})", "invalid type: null, expected a string at line 1 column 17"},
      {R"({"escSaves": true, "escSaves": false})", "duplicate field `escSaves` at line 1 column 36"},
      {R"({"afterCapture": {"show": 1}})", "invalid type: integer `1`, expected a boolean at line 1 column 27"},
      {R"({"colorFormat": "cssrgba"})",
       "unknown variant `cssrgba`, expected one of `hex`, `rgb`, `cssRgba`, `oklch` at line 1 column 25"},
      {"{} {}", "trailing characters at line 1 column 4"},
      {R"({"escCopies": false)", "EOF while parsing an object at line 1 column 19"},
      {twenty, fmt::format("invalid length 20, expected struct Settings with at most 19 elements at line 1 column {}",
                           twenty.size())},
      {R"("settings")", "invalid type: string \"settings\", expected struct Settings at line 1 column 10"},
  };
  for (const auto& c : cases) {
    auto read = parse_settings(c.text);
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(read.error().text(), c.error) << c.text;
  }
}

TEST(SettingsRecord, FileFormAndCompactForm) {
  // The values of a first start are the contract's (tests/contract); here only the file's form:
  // two spaces a level, nested records spread out, no newline at the end.
  Settings first_start;
  first_start.welcome_shown = true;
  first_start.permission_epoch = 1;
  const std::string text = file_text(first_start);
  EXPECT_TRUE(text.starts_with("{\n  \"hotkeys\": {\n    \"fullscreen\": \"CmdOrCtrl+Shift+1\",\n")) << text;
  // An unset optional is written as null, not left out.
  EXPECT_NE(text.find("\n  },\n  \"saveFolder\": null,\n"), std::string::npos) << text;
  EXPECT_NE(
      text.find("\n  \"afterCapture\": {\n    \"show\": true,\n    \"copy\": false,\n    \"save\": false\n  },\n"),
      std::string::npos)
      << text;
  EXPECT_TRUE(text.ends_with("\n  \"welcomeShown\": true,\n  \"autoUpdateCheck\": true,\n  \"permissionEpoch\": 1\n}"))
      << text;
  // The first 48 characters end inside the second hot-key's name, enough to show that the compact
  // form has no spaces or line feeds and keeps the record's order.
  EXPECT_EQ(json::write_compact(to_json(Settings{})).substr(0, 48),
            R"({"hotkeys":{"fullscreen":"CmdOrCtrl+Shift+1","ar)");

  // Values that a careless writer or reader would change: a non-ASCII letter, quotes that need
  // escaping, an empty text in place of a non-empty default, and an enumeration with mixed case.
  Settings odd;
  odd.save_folder = "/home/ä/\"Bilder\"/";
  odd.t3_window = "";
  odd.color_format = ColorFormat::CssRgba;
  auto back = parse_settings(file_text(odd));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, odd);
}

TEST_F(SettingsFiles, LoadPrecedenceAndMigration) {
  // Only the legacy file: taken over and written to the current path; the legacy file stays.
  write_file(legacy(), R"({"escSaves": true})");
  // No current file exists yet, so this load has to create it, folder included; the next check
  // reads it back from disk.
  Store migrated = Store::load(current(), legacy());
  EXPECT_TRUE(migrated.get().esc_saves);
  EXPECT_TRUE(parse_settings(read_file(current()))->esc_saves);
  EXPECT_EQ(read_file(legacy()), R"({"escSaves": true})");

  // A byte-order mark before the record (some editors write one) is not part of it.
  write_file(current(), "\xEF\xBB\xBF{\"escSaves\": true}");
  EXPECT_TRUE(Store::load(current(), std::nullopt).get().esc_saves);
  EXPECT_FALSE(std::filesystem::exists(current().string() + ".broken"));

  // A readable current file wins over the legacy one.
  write_file(current(), R"({"escSaves": false, "alwaysOnTop": true})");
  // The two files disagree on `escSaves`, so a false here can only come from the current one.
  Store loaded = Store::load(current(), legacy());
  EXPECT_FALSE(loaded.get().esc_saves);
  EXPECT_TRUE(loaded.get().always_on_top);
  // Covers all three loads above: neither migration nor a byte-order mark is worth a warning.
  EXPECT_TRUE(warnings_.empty());
}

// A broken current file does not stop the legacy file from being used. The copy has to be made
// first, since migration writes to the current path during the same load.
TEST_F(SettingsFiles, ABrokenCurrentFileIsKeptBeforeItIsReplaced) {
  const std::string broken = "{\"escSaves\": tru";
  write_file(current(), broken);
  write_file(legacy(), R"({"escSaves": true})");
  Store store = Store::load(current(), legacy());
  EXPECT_TRUE(store.get().esc_saves);  // the legacy settings, written over the broken file
  EXPECT_TRUE(parse_settings(read_file(current())));
  EXPECT_EQ(read_file(current().string() + ".broken"), broken);
  // One load gives one message, which carries both the reason and the place of the copy.
  ASSERT_EQ(warnings_.size(), 1u);
  EXPECT_EQ(warnings_[0].rfind("Einstellungen unlesbar, nutze Vorgaben: ", 0), 0u);
  EXPECT_NE(warnings_[0].find("settings.json.broken"), std::string::npos);

  // Broken and alone: the defaults, and the copy is there before the next save replaces it.
  std::filesystem::remove(legacy());
  write_file(current(), R"({"permissionEpoch": 1.0})");
  // The ".broken" file of the first half is still there; this load replaces it with the newer
  // broken text.
  Store defaults = Store::load(current(), legacy());
  EXPECT_EQ(defaults.get(), Settings{});
  EXPECT_EQ(read_file(current().string() + ".broken"), R"({"permissionEpoch": 1.0})");
  Settings next;
  next.welcome_shown = true;
  // The save replaces only the current file. The copy must hold the same text before and after it.
  ASSERT_TRUE(defaults.set(next));
  EXPECT_EQ(read_file(current().string() + ".broken"), R"({"permissionEpoch": 1.0})");
}

// Whatever the content, a load gives the defaults, keeps a byte-for-byte copy and leaves the
// original in place. With no legacy file there is nothing to migrate, so the current path is not
// written.
TEST_F(SettingsFiles, BadInputNeverCrashesAndNeverLosesTheFile) {
  const std::string cases[] = {
      "",                                // empty
      "{\"hotkeys\": {\"area\": \"Cmd",  // truncated
      "das ist kein JSON",               // not JSON
      "{\"escCopies\": \"ja\"}",         // wrong type
      "\xff\xfe{}",                      // not UTF-8: ignored without a record, still kept
      "{\"x\": \"" + std::string(50 * 1024 * 1024, 'a') + "\", \"escCopies\": 0}",  // 50 MB
  };
  for (const auto& text : cases) {
    write_file(current(), text);
    // Removes the copy of the previous case, so that the one compared below must come from this
    // load. Removing a file that does not exist is no error.
    std::filesystem::remove(current().string() + ".broken");
    Store store = Store::load(current(), std::nullopt);
    EXPECT_EQ(store.get(), Settings{});
    EXPECT_EQ(read_file(current().string() + ".broken"), text);
    EXPECT_EQ(read_file(current()), text);  // loading alone writes nothing
  }
  // The messages add up over the six cases; one of them is ignored without a record.
  EXPECT_EQ(warnings_.size(), 5u);  // all but the invalid UTF-8 file
}

// `set` saves first and changes memory afterwards, so a failed save must leave the old record in
// both places. `esc_saves` is flipped to make a wrong update visible.
TEST_F(SettingsFiles, AFailedWriteLeavesFileAndRecordAsTheyWere) {
  write_file(current(), R"({"escSaves": true})");
  Store store = Store::load(current(), std::nullopt);

  // The settings folder is replaced by a file: every write below it fails with ENOTDIR.
  Store elsewhere(dir_ / "blocker" / "sub" / "settings.json", store.get());
  write_file(dir_ / "blocker", "a file, not a folder");
  Settings changed = store.get();
  changed.esc_saves = false;
  auto result = elsewhere.set(changed);
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("Not a directory"), std::string::npos) << result.error();
  EXPECT_TRUE(elsewhere.get().esc_saves);

  // A write that fails halfway (the file-size limit of a nearly full disk) fails before the rename
  // and leaves no temporary file.
  {
    // The record's text is longer than 64 bytes, so writing it breaks off partway. The inner block
    // ends the limit before the later save, which must succeed.
    FileSizeLimit limit(64);
    auto halfway = store.set(changed);
    ASSERT_FALSE(halfway);
    EXPECT_NE(halfway.error().find("File too large"), std::string::npos) << halfway.error();
  }
  EXPECT_TRUE(store.get().esc_saves);
  EXPECT_EQ(read_file(current()), R"({"escSaves": true})");
  EXPECT_EQ(entries(current().parent_path()), std::vector<std::string>{"settings.json"});

  // The same store saves normally once the limit is gone: a failure leaves it usable.
  ASSERT_TRUE(store.set(changed));
  EXPECT_FALSE(store.get().esc_saves);
  EXPECT_FALSE(parse_settings(read_file(current()))->esc_saves);
}

// Calls the free function `read`, which stays silent for a missing file and for a folder.
// `Store::load` does warn about a folder at that path, as a later test checks.
TEST_F(SettingsFiles, UnreadableFilesAreIgnoredSilently) {
  EXPECT_FALSE(read(current()).has_value());
  std::filesystem::create_directories(current());  // a folder where the file should be
  EXPECT_FALSE(read(current()).has_value());
  EXPECT_TRUE(warnings_.empty());
}

// Runs `check` where permissions count: as root, in a child that has become "nobody". The child's
// failures fail the test.
template <class F>
void without_privileges(const std::filesystem::path& folder, F check) {
  // An ordinary user is already bound by file permissions, so no child is needed. Root would read
  // the file despite its mode.
  if (::geteuid() != 0) {
    check();
    return;
  }
  // The child runs as another user and needs to get into the scratch folder.
  ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The group has to change first: once the user is no longer root, `setgid` would be refused.
    // Exit code 2 tells a failed switch from a failed check, which gives 1.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    // The child must leave through `_exit`. Returning would run the remaining tests a second time,
    // and the fixture's clean-up would delete the scratch folder under the parent.
    check();
    ::_exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Failures recorded in the child stay in its own memory, so the exit status is the only way they
  // reach the parent. Death by a signal counts as failure too.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the unprivileged check failed";
}

// Here not even a copy can be made, so the store must refuse to save. Each case builds an obstacle
// at the current path, loads, tries to save and checks that the obstacle is still what it was.
TEST_F(SettingsFiles, AFileThatCannotBeReadIsNeverReplaced) {
  const std::filesystem::path folder = current().parent_path();
  std::filesystem::create_directories(folder);
  struct stat st {};
  // `make` puts the obstacle in place, and `still_there` looks at the object itself without
  // following a link.
  struct Case {
    const char* name;
    std::function<void()> make;
    std::function<void()> still_there;
  };
  const std::string text = R"({"escSaves": true})";
  // The pipe has no writer and /dev/zero has no end, so a load that opened or read them like a
  // plain file would hang the test.
  const std::vector<Case> cases = {
      {"dangling link", [&] { std::filesystem::create_symlink(dir_ / "gone.json", current()); },
       [&] { EXPECT_EQ(std::filesystem::read_symlink(current()), dir_ / "gone.json"); }},
      {"looping link", [&] { std::filesystem::create_symlink(current(), current()); },
       [&] { EXPECT_EQ(std::filesystem::read_symlink(current()), current()); }},
      {"pipe", [&] { ASSERT_EQ(::mkfifo(current().c_str(), 0600), 0); },
       [&] { EXPECT_TRUE(::lstat(current().c_str(), &st) == 0 && S_ISFIFO(st.st_mode)); }},
      {"link to /dev/zero", [&] { std::filesystem::create_symlink("/dev/zero", current()); },
       [&] { EXPECT_EQ(std::filesystem::read_symlink(current()), "/dev/zero"); }},
      {"a folder", [&] { std::filesystem::create_directories(current()); },
       [&] { EXPECT_TRUE(std::filesystem::is_directory(current())); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    warnings_.clear();
    c.make();
    write_file(legacy(), text);  // not even the legacy settings are written over it
    Store store = Store::load(current(), legacy());
    // The legacy file says `escSaves` is true, so equality with the defaults shows that it was not
    // taken over either.
    EXPECT_EQ(store.get(), Settings{});
    auto saved = store.set(Settings{});
    ASSERT_FALSE(saved);
    EXPECT_NE(saved.error().find("wird nicht überschrieben"), std::string::npos) << saved.error();
    c.still_there();
    // Neither a ".broken" copy nor a temporary file may appear beside the obstacle.
    EXPECT_EQ(entries(folder), std::vector<std::string>{"settings.json"});
    ASSERT_EQ(warnings_.size(), 1u);
    EXPECT_NE(warnings_[0].find(current().string()), std::string::npos) << warnings_[0];
    // Removes a link itself and not what it points to, which matters for /dev/zero, and clears the
    // path for the next case.
    std::filesystem::remove_all(current());
  }

  // No read permission: checked as a user that really lacks it.
  write_file(current(), text);
  // Writable but not readable for the owner, so the refusal below rests on the failed read and not
  // on a missing right to write.
  ASSERT_EQ(::chmod(current().c_str(), 0200), 0);
  without_privileges(dir_, [&] {
    Store store = Store::load(current(), std::nullopt);
    EXPECT_EQ(store.get(), Settings{});
    EXPECT_FALSE(store.set(Settings{}));
  });
  // Gives the read permission back so that the unchanged content can be compared.
  ASSERT_EQ(::chmod(current().c_str(), 0600), 0);
  EXPECT_EQ(read_file(current()), text);
}

// A plain rename onto the current path would replace the link with a file and leave the real one
// stale. The save must therefore resolve the link first.
TEST_F(SettingsFiles, LinksStayLinksAndModesStay) {
  // A settings file kept elsewhere by a dotfile manager: the save goes to the real file.
  const std::filesystem::path real = dir_ / "dotfiles" / "dornak.json";
  write_file(real, R"({"escSaves": true})");
  ASSERT_EQ(::chmod(real.c_str(), 0600), 0);
  std::filesystem::create_directories(current().parent_path());
  std::filesystem::create_symlink(real, current());
  Store store = Store::load(current(), std::nullopt);
  EXPECT_TRUE(store.get().esc_saves);
  Settings changed = store.get();
  changed.esc_saves = false;
  ASSERT_TRUE(store.set(changed));
  EXPECT_EQ(std::filesystem::read_symlink(current()), real);
  EXPECT_FALSE(parse_settings(read_file(real))->esc_saves);
  struct stat st {};
  ASSERT_EQ(::stat(real.c_str(), &st), 0);
  // The mask drops the file-type bits and keeps the permissions. The renamed file is a new one, so
  // its mode has to be carried over from the old.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // The temporary file is made beside the real file, so this is the folder where a leftover would
  // show.
  EXPECT_EQ(entries(real.parent_path()), std::vector<std::string>{"dornak.json"});
}

TEST_F(SettingsFiles, AHugeFileIsKeptAsideAndNotReadWhole) {
  // 5 << 20 is 5,242,880 letters, above the limit of 4 MiB (4,194,304 bytes). The text is valid
  // JSON with one unknown key, so size is the only reason to refuse it.
  const std::string huge = "{\"x\": \"" + std::string(5 << 20, 'a') + "\"}";
  write_file(current(), huge);
  Store store = Store::load(current(), std::nullopt);
  EXPECT_EQ(store.get(), Settings{});
  EXPECT_EQ(read_file(current().string() + ".broken"), huge);
  ASSERT_EQ(warnings_.size(), 1u);
  EXPECT_NE(warnings_[0].find("größer als 4 MiB"), std::string::npos) << warnings_[0];
  EXPECT_TRUE(store.set(Settings{}));  // the copy is safe: the file may be replaced
}

// Which thread saves last is open, so the test accepts any of the 64 records but demands a whole
// one.
TEST_F(SettingsFiles, SavesAtOnceNeverInterleave) {
  Store store(current(), Settings{});
  std::vector<Settings> records(64);
  for (std::size_t i = 0; i < records.size(); ++i) records[i].t3_window = "Fenster " + std::to_string(i);
  std::vector<std::thread> threads;
  // Each thread takes its own copy of the record and shares the store, which outlives them because
  // all are joined below.
  for (const auto& r : records) threads.emplace_back([&store, r] { EXPECT_TRUE(store.set(r)); });
  for (auto& t : threads) t.join();
  auto saved = parse_settings(read_file(current()));
  ASSERT_TRUE(saved) << saved.error().text();
  EXPECT_NE(std::find(records.begin(), records.end(), *saved), records.end());
  // Fails if writing the file and replacing the record were locked separately: one thread could
  // then be last on disk and another last in memory.
  EXPECT_EQ(*saved, store.get());  // the file holds the record in memory
  EXPECT_EQ(entries(current().parent_path()), std::vector<std::string>{"settings.json"});
}

// The errors point at the closing quote of the value. A line feed in a path is shown in escaped
// form, so the message itself stays on one line.
TEST_F(SettingsFiles, FoldersThatNameNoFolderTheUserSeesAreRefused) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"saveFolder": "/a\u0000b"})",
       "invalid value: a path with a NUL character, expected a path at line 1 column 26"},
      // resolved against the folder the program happened to start in
      {R"({"saveFolder": "relativ"})", "Pfad ist nicht absolut: relativ at line 1 column 24"},
      {R"({"saveFolder": ""})", "Pfad ist nicht absolut:  at line 1 column 17"},
      {R"({"saveFolder": "/home/a\nb"})", "Pfad mit Steuerzeichen: /home/a\\u000Ab at line 1 column 27"},
  };
  for (const auto& [text, error] : cases) {
    auto read = parse_settings(text);
    ASSERT_FALSE(read) << text;
    EXPECT_EQ(read.error().text(), error);
  }
  // An absolute path with a non-ASCII letter is accepted, so the check for control characters must
  // not catch the bytes of "ä".
  EXPECT_TRUE(parse_settings(R"({"saveFolder": "/home/ä/Bilder"})"));
}

}  // namespace
