#include "settings/settings.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/log.h"

using namespace dornak;
using namespace dornak::settings;

namespace {

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void put(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

json::Read<Settings> parse_settings(const std::string& text) {
  auto node = json::parse(text);
  if (!node) return tl::unexpected(node.error());
  return from_json(*node);
}

class SettingsFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("dornak-settings-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    logging::set_sink([this](const logging::Record& r) { warnings_.push_back(std::string(r.message)); });
  }
  void TearDown() override {
    logging::set_sink(nullptr);
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path current() const { return dir_ / "org.dornak.Dornak" / "settings.json"; }
  std::filesystem::path legacy() const { return dir_ / "org.dornak.snapshots" / "settings.json"; }

  std::filesystem::path dir_;
  std::vector<std::string> warnings_;
};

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
    auto read = parse_settings(c.text);
    ASSERT_TRUE(read) << c.text << ": " << read.error().text();
    EXPECT_EQ(*read, c.expected) << c.text;
  }
}

TEST(SettingsRecord, RejectedWithTheReadersText) {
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

TEST(SettingsRecord, GoldenDefaultFileAndCompactForm) {
  Settings first_start;
  first_start.welcome_shown = true;
  first_start.permission_epoch = 1;
  const std::string golden = R"({
  "hotkeys": {
    "fullscreen": "CmdOrCtrl+Shift+1",
    "area": "CmdOrCtrl+Shift+2",
    "t3Area": "Control+Alt+CmdOrCtrl+T",
    "repeatArea": null,
    "anyWindow": null,
    "activeWindow": null,
    "ocr": "Control+Alt+CmdOrCtrl+O",
    "record": "Control+Alt+CmdOrCtrl+R",
    "recordFullscreen": "Control+Alt+CmdOrCtrl+F",
    "showApp": null
  },
  "saveFolder": null,
  "saveFormat": "auto",
  "downscaleOnSave": false,
  "afterCapture": {
    "show": true,
    "copy": false,
    "save": false
  },
  "areaOpens": "editor",
  "thumbnailClosing": "manual",
  "captureCursor": "auto",
  "ocrRemoveLineBreaks": false,
  "escCopies": true,
  "escSaves": false,
  "alwaysOnTop": false,
  "preferActualSize": true,
  "colorFormat": "hex",
  "launchAtLogin": false,
  "t3Window": "T3 Code",
  "welcomeShown": true,
  "autoUpdateCheck": true,
  "permissionEpoch": 1
})";
  EXPECT_EQ(file_text(first_start), golden);
  EXPECT_EQ(json::write_compact(to_json(Settings{})).substr(0, 48), R"({"hotkeys":{"fullscreen":"CmdOrCtrl+Shift+1","ar)");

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
  put(legacy(), R"({"escSaves": true})");
  Store migrated = Store::load(current(), legacy());
  EXPECT_TRUE(migrated.get().esc_saves);
  EXPECT_TRUE(parse_settings(slurp(current()))->esc_saves);
  EXPECT_EQ(slurp(legacy()), R"({"escSaves": true})");

  // A readable current file wins over the legacy one.
  put(current(), R"({"escSaves": false, "alwaysOnTop": true})");
  Store loaded = Store::load(current(), legacy());
  EXPECT_FALSE(loaded.get().esc_saves);
  EXPECT_TRUE(loaded.get().always_on_top);
  EXPECT_TRUE(warnings_.empty());
}

TEST_F(SettingsFiles, ABrokenCurrentFileIsKeptBeforeItIsReplaced) {
  const std::string broken = "{\"escSaves\": tru";
  put(current(), broken);
  put(legacy(), R"({"escSaves": true})");
  Store store = Store::load(current(), legacy());
  EXPECT_TRUE(store.get().esc_saves);  // the legacy settings, written over the broken file
  EXPECT_TRUE(parse_settings(slurp(current())));
  EXPECT_EQ(slurp(current().string() + ".broken"), broken);
  ASSERT_EQ(warnings_.size(), 1u);
  EXPECT_EQ(warnings_[0].rfind("Einstellungen unlesbar, nutze Vorgaben: ", 0), 0u);
  EXPECT_NE(warnings_[0].find("settings.json.broken"), std::string::npos);

  // Broken and alone: the defaults, and the copy is there before the next save replaces it.
  std::filesystem::remove(legacy());
  put(current(), R"({"permissionEpoch": 1.0})");
  Store defaults = Store::load(current(), legacy());
  EXPECT_EQ(defaults.get(), Settings{});
  EXPECT_EQ(slurp(current().string() + ".broken"), R"({"permissionEpoch": 1.0})");
  Settings next;
  next.welcome_shown = true;
  ASSERT_TRUE(defaults.set(next));
  EXPECT_EQ(slurp(current().string() + ".broken"), R"({"permissionEpoch": 1.0})");
}

TEST_F(SettingsFiles, BadInputNeverCrashesAndNeverLosesTheFile) {
  const std::string cases[] = {
      "",                                  // empty
      "{\"hotkeys\": {\"area\": \"Cmd",    // truncated
      "das ist kein JSON",                 // not JSON
      "{\"escCopies\": \"ja\"}",           // wrong type
      "\xff\xfe{}",                        // not UTF-8: ignored without a record, still kept
      "{\"x\": \"" + std::string(50 * 1024 * 1024, 'a') + "\", \"escCopies\": 0}",  // 50 MB
  };
  for (const auto& text : cases) {
    put(current(), text);
    std::filesystem::remove(current().string() + ".broken");
    Store store = Store::load(current(), std::nullopt);
    EXPECT_EQ(store.get(), Settings{});
    EXPECT_EQ(slurp(current().string() + ".broken"), text);
    EXPECT_EQ(slurp(current()), text);  // loading alone writes nothing
  }
  EXPECT_EQ(warnings_.size(), 5u);  // all but the invalid UTF-8 file
}

TEST_F(SettingsFiles, AFailedWriteLeavesFileAndRecordAsTheyWere) {
  put(current(), R"({"escSaves": true})");
  Store store = Store::load(current(), std::nullopt);

  // The settings folder is replaced by a file: every write below it fails with ENOTDIR.
  Store elsewhere(dir_ / "blocker" / "sub" / "settings.json", store.get());
  put(dir_ / "blocker", "a file, not a folder");
  Settings changed = store.get();
  changed.esc_saves = false;
  auto result = elsewhere.set(changed);
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("Not a directory"), std::string::npos) << result.error();
  EXPECT_TRUE(elsewhere.get().esc_saves);

  // A temporary file that cannot be created (a folder in its place) fails before the rename.
  std::filesystem::create_directories(current().string() + ".tmp");
  ASSERT_FALSE(store.set(changed));
  EXPECT_TRUE(store.get().esc_saves);
  EXPECT_EQ(slurp(current()), R"({"escSaves": true})");

  std::filesystem::remove_all(current().string() + ".tmp");
  ASSERT_TRUE(store.set(changed));
  EXPECT_FALSE(store.get().esc_saves);
  EXPECT_FALSE(parse_settings(slurp(current()))->esc_saves);
}

TEST_F(SettingsFiles, UnreadableFilesAreIgnoredSilently) {
  EXPECT_FALSE(read(current()).has_value());
  std::filesystem::create_directories(current());  // a folder where the file should be
  EXPECT_FALSE(read(current()).has_value());
  EXPECT_TRUE(warnings_.empty());
}

}  // namespace
