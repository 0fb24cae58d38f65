// Every record the core writes for the page, against the shapes in contract/bridge.json that the
// page's tests read too: a field renamed, added or dropped on one side only fails here. The window
// labels, the content policy, the events the core emits and the shell's built-in commands that the
// page calls are checked against the contract as well.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "actions/actions.h"
#include "actions/overlay.h"
#include "actions/recording.h"
#include "capture/types.h"
#include "config/access.h"
#include "config/config.h"
#include "config/window_labels.h"
#include "core/json.h"
#include "menu/menu.h"
#include "permission/permission.h"
#include "settings/settings.h"
#include "shell/builtins.h"
#include "shots/shots.h"
#include "support/scratch.h"
#include "updater/install.h"
#include "updater/records.h"
#include "windows/windows.h"

namespace dornak {
namespace {

using json::Json;

// Parses the contract once and holds the values the core builds against it. `mismatch` follows a
// type string of the contract through a JSON value and calls itself for optional values, array
// elements and fields, so one call covers a nested record and returns the path of the first
// difference. The tests give it samples made by the core's own writing functions, and compare
// names, labels and the policy with the contract directly. What the tests share is the parsed
// contract, which stays constant, so their order does not matter.
const Json& contract() {
  static const Json parsed = Json::parse(testing::source_file("contract/bridge.json"));
  return parsed;
}

// Why `value` does not have the shape that `type` of the contract's notation describes; empty
// when it does.
std::string mismatch(const Json& value, const std::string& type, const std::string& where = "$") {
  // Puts the path in front and the expected type and actual value behind: -1 checked as `u32` at
  // the top gives "$: not an unsigned integer of its size (u32, -1)".
  const auto fail = [&](const std::string& why) {
    return where + ": " + why + " (" + type + ", " + value.dump() + ")";
  };
  // The prefix is taken off first, so `?[string]` means null or an array, while `[?string]` means
  // an array whose elements may be null.
  if (type.starts_with("?")) return value.is_null() ? "" : mismatch(value, type.substr(1), where);
  // The brackets are cut off to get the element type: `[WindowInfo]` has 12 characters, and the 10
  // from index 1 are `WindowInfo`. An empty array passes without its element type being looked up,
  // so a sample needs elements to prove their shape.
  if (type.starts_with("[")) {
    if (!value.is_array()) return fail("not an array");
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (auto why = mismatch(value[i], type.substr(1, type.size() - 2), where + "[" + std::to_string(i) + "]");
          !why.empty())
        return why;
    }
    return "";
  }
  if (type == "null") return value.is_null() ? "" : fail("not null");
  if (type == "bool") return value.is_boolean() ? "" : fail("not a boolean");
  // A path is checked as a string and no further; its form is not looked at.
  if (type == "string" || type == "path") return value.is_string() ? "" : fail("not a string");
  if (type == "u32" || type == "u64") {
    // The type is tested before the number is read, so a string or a negative number never reaches
    // `get`. 4294967295 still passes as `u32`, while 4294967296 passes as `u64` alone.
    const bool fits = value.is_number_unsigned() && (type == "u64" || value.get<std::uint64_t>() <= 0xFFFFFFFFu);
    return fits ? "" : fail("not an unsigned integer of its size");
  }
  // Whole numbers count too: a coordinate written as 300 is as good as 300.5.
  if (type == "f64") return value.is_number() ? "" : fail("not a number");
  if (type == "object") return value.is_object() ? "" : fail("not an object");
  const Json& c = contract();
  // Names from the contract are looked up after the built-in types, in the order enums, tagged,
  // records; a name present in two of them is taken from the first. The value is compared as JSON,
  // so a number never equals a name.
  if (c["enums"].contains(type)) {
    const auto& names = c["enums"][type];
    return std::find(names.begin(), names.end(), value) != names.end() ? "" : fail("not one of the names");
  }
  // Compares in both directions, unknown keys first and missing ones second. The tag is let
  // through because it selects the variant and need not be listed among its fields.
  const auto fields = [&](const Json& record, const std::string& tag) -> std::string {
    if (!value.is_object()) return fail("not an object");
    for (const auto& [key, _] : value.items()) {
      if (key != tag && !record.contains(key)) return fail("field `" + key + "` is not in the contract");
    }
    for (const auto& [key, field_type] : record.items()) {
      // An optional field must still be written, as null: leaving out a field of type `?string` is
      // reported as missing.
      if (!value.contains(key)) return fail("field `" + key + "` is missing");
      if (auto why = mismatch(value[key], field_type.get<std::string>(), where + "." + key); !why.empty()) return why;
    }
    return "";
  };
  if (c["tagged"].contains(type)) {
    const Json& tagged = c["tagged"][type];
    const std::string tag = tagged["tag"];
    // The order of these checks matters: `value[tag]` is read only once the value is known to be
    // an object that has the tag.
    if (!value.is_object() || !value.contains(tag) || !tagged["variants"].contains(value[tag].get<std::string>())) {
      return fail("no known variant");
    }
    return fields(tagged["variants"][value[tag].get<std::string>()], tag);
  }
  if (c["records"].contains(type)) return fields(c["records"][type], "");
  // A misspelt type name, here or inside the contract, ends up as a failure instead of passing
  // unchecked.
  return fail("the type is not in the contract");
}

TEST(ContractRecords, EveryRecordTheCoreWritesHasTheContractsShape) {
  // A fraction and a negative number, so that a coordinate declared as an unsigned integer in the
  // contract would not pass.
  const capture::Rect rect{1.5, -2, 300, 200.25};
  const capture::WindowInfo window{77, rect, "Firefox", "Startseite", 4242};
  actions::OverlayDisplay display;
  display.label = "overlay-3";
  display.frame = rect;
  display.scale = 2;
  display.display_id = 3;
  display.shot_id = 12;
  settings::Settings everything_set;
  everything_set.save_folder = "/home/anna/Bilder";
  // The counterpart of `everything_set`: the folder and two hotkeys are emptied, so the optional
  // fields are checked as null as well as filled.
  settings::Settings nothing_set;
  nothing_set.save_folder.reset();
  nothing_set.hotkeys = settings::Hotkeys{};
  nothing_set.hotkeys.area.reset();
  nothing_set.hotkeys.fullscreen.reset();

  // `type` is in the contract's notation, including a leading `?`. Types with optional parts have
  // several rows, because `mismatch` sees just the branch that the given value takes.
  const struct {
    const char* type;
    Json value;
  } cases[] = {
      {"ShotInfo", shots::to_json(shots::ShotInfo{7, 2880, 1800, 2})},
      {"Rect", capture::to_json(rect)},
      {"WindowInfo", capture::to_json(window)},
      {"OverlayDisplay", actions::to_json(display)},
      {"OverlayInfo", actions::to_json(actions::OverlayInfo{actions::OverlayMode::Window, display, {window, window}})},
      {"OverlayInfo", actions::to_json(actions::OverlayInfo{actions::OverlayMode::Area, display, {}})},
      {"OverlayArm", actions::arm_payload("overlay-3", 12)},
      {"OverlayArm", actions::arm_payload("overlay-3", std::nullopt)},
      {"Recognized", actions::to_json(actions::Recognized{actions::Found::Code, "https://example.org"})},
      {"?UpdateInfo", updater::to_json(std::optional<updater::UpdateInfo>(updater::UpdateInfo{"1.2.3"}))},
      {"?UpdateInfo", updater::to_json(std::optional<updater::UpdateInfo>())},
      {"Progress", updater::to_json(updater::Progress{1024, 4096})},
      {"Progress", updater::to_json(updater::Progress{1024, std::nullopt})},
      {"Hotkeys", settings::to_json(everything_set.hotkeys)},
      {"Settings", settings::to_json(everything_set)},
      {"Settings", settings::to_json(nothing_set)},
      {"ScreenAccess", Json(permission::name(permission::ScreenAccess::Granted))},
  };
  // A failed expectation does not stop the loop, so one run names each differing record, with the
  // first difference in it.
  for (const auto& c : cases) EXPECT_EQ(mismatch(c.value, c.type), "") << c.type;

  // The settings file is the same record as the page's.
  EXPECT_EQ(mismatch(Json::parse(settings::file_text(everything_set)), "Settings"), "");
}

// The first start's settings, which the page's tests take from the contract as well.
TEST(ContractRecords, AFirstStartWritesTheContractsSettings) {
  // Unlike the shape checks, this compares the values too: a changed default has to be changed in
  // the contract as well.
  EXPECT_EQ(settings::to_json(settings::Settings{}), contract().at("firstStartSettings"));
  auto node = json::parse(contract().at("firstStartSettings").dump());
  ASSERT_TRUE(node);
  // The way back: the contract's text must be accepted by the reader and give the same defaults,
  // so writing and reading cannot drift apart.
  auto read = settings::from_json(*node);
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(*read, settings::Settings{});
}

// The names the core writes for every value of an enumeration are exactly the contract's.
TEST(ContractRecords, EnumerationsWriteTheContractsNames) {
  // Casts 0 to `count` - 1 to the enumeration, so `count` has to grow with a new enumerator. Two
  // values written under the same name shrink the set and fail the comparison.
  const auto names_of = [](int count, const auto& write) {
    std::set<std::string> names;
    for (int i = 0; i < count; ++i) names.insert(write(i));
    return names;
  };
  // Read as a set, so the order of the names in the contract does not matter.
  const auto contract_names = [](const char* name) { return contract()["enums"][name].get<std::set<std::string>>(); };
  // Makes a writer for `names_of`: for index 1 and `saveFormat` it sets the second format in fresh
  // settings, writes them out and reads the name back from that key.
  const auto setting = [](const char* key, auto set) {
    return [key, set](int i) {
      settings::Settings s;
      set(s, i);
      return settings::to_json(s)[key].template get<std::string>();
    };
  };
  EXPECT_EQ(names_of(2, setting("saveFormat", [](auto& s, int i) { s.save_format = settings::SaveFormat(i); })),
            contract_names("SaveFormat"));
  EXPECT_EQ(names_of(2, setting("areaOpens", [](auto& s, int i) { s.area_opens = settings::AreaOpens(i); })),
            contract_names("AreaOpens"));
  EXPECT_EQ(names_of(2, setting("thumbnailClosing",
                                [](auto& s, int i) { s.thumbnail_closing = settings::ThumbnailClosing(i); })),
            contract_names("ThumbnailClosing"));
  EXPECT_EQ(
      names_of(3, setting("captureCursor", [](auto& s, int i) { s.capture_cursor = settings::CursorCapture(i); })),
      contract_names("CursorCapture"));
  EXPECT_EQ(names_of(4, setting("colorFormat", [](auto& s, int i) { s.color_format = settings::ColorFormat(i); })),
            contract_names("ColorFormat"));
  EXPECT_EQ(names_of(5, [](int i) { return std::string(actions::mode_name(actions::OverlayMode(i))); }),
            contract_names("OverlayMode"));
  EXPECT_EQ(names_of(3,
                     [](int i) {
                       return actions::to_json(actions::Recognized{actions::Found(i), ""})["found"].get<std::string>();
                     }),
            contract_names("Found"));
  EXPECT_EQ(names_of(2,
                     [](int i) {
                       // Chosen by name instead of by a cast, so the numeric values of the
                       // enumerators do not matter here.
                       return std::string(permission::name(i == 0 ? permission::ScreenAccess::Granted
                                                                  : permission::ScreenAccess::Denied));
                     }),
            contract_names("ScreenAccess"));
}

TEST(ContractRecords, WindowLabelsAreTheContractsLabels) {
  // Compared as vectors: the order of labels and prefixes counts, not just their presence.
  const Json& labels = contract()["windowLabels"];
  EXPECT_EQ(std::vector<std::string>(config::kFixedLabels.begin(), config::kFixedLabels.end()),
            labels["fixed"].get<std::vector<std::string>>());
  EXPECT_EQ(std::vector<std::string>(config::kLabelPrefixes.begin(), config::kLabelPrefixes.end()),
            labels["prefixes"].get<std::vector<std::string>>());
  // Ties the function that builds the labels to the prefix: display 4 must give the prefix
  // followed by "4".
  EXPECT_EQ(actions::overlay_label(4), std::string(config::kOverlayPrefix) + "4");
}

// Every event the core emits is in the contract, under its name and with its payload's shape, and
// the contract names no other.
TEST(ContractRecords, TheEventsTheCoreEmitsAreTheContracts) {
  // A new event needs a row here and an entry in the contract; with one of the two missing, the
  // comparison of the sets at the end fails.
  const struct {
    std::string_view name;
    Json payload;  // as the core builds it
  } emitted[] = {
      {actions::kShotReadyEvent, shots::to_json(shots::ShotInfo{7, 2880, 1800, 2})},
      {actions::kRecordingStartedEvent, Json()},
      {updater::kProgressEvent, updater::to_json(updater::Progress{1024, 4096})},
      {windows::kSettingsTabEvent, Json("updates")},
      {menu::kMenuEvent, Json("copy-image")},
      {actions::kOverlayArmEvent, actions::arm_payload("overlay-3", 12)},
  };
  std::set<std::string> ours;
  for (const auto& event : emitted) {
    ours.emplace(event.name);
    // Both calls of `contract()` return the same static object, so the iterators belong to one
    // array.
    const auto entry = std::find_if(contract()["events"].begin(), contract()["events"].end(),
                                    [&](const Json& e) { return e["name"] == event.name; });
    // Must stop the test, since the next line dereferences `entry`.
    ASSERT_NE(entry, contract()["events"].end()) << event.name;
    EXPECT_EQ(mismatch(event.payload, (*entry)["payload"].get<std::string>()), "") << event.name;
  }
  std::set<std::string> theirs;
  for (const Json& event : contract()["events"]) theirs.insert(event["name"].get<std::string>());
  EXPECT_EQ(ours, theirs);
}

// The built-in commands the page calls are answered by the shell and allowed by its access rules.
TEST(ContractRecords, TheBuiltinsThePageCallsAreTheShells) {
  for (const Json& builtin : contract()["builtins"]) {
    const std::string name = builtin["name"].get<std::string>();
    EXPECT_NE(std::find(shell::kShellBuiltins.begin(), shell::kShellBuiltins.end(), name), shell::kShellBuiltins.end())
        << name << " is not answered by the shell";
    // "plugin:" is 7 characters long, and the access rules list the names without it: `plugin:abc`
    // is looked up there as `abc`, but in the shell's list in full.
    ASSERT_TRUE(name.starts_with("plugin:")) << name;
    EXPECT_NE(std::find(config::kAllowedBuiltins.begin(), config::kAllowedBuiltins.end(), name.substr(7)),
              config::kAllowedBuiltins.end())
        << name << " is not allowed by the access rules";
  }
}

TEST(ContractRecords, ThePagesContentPolicyIsTheContracts) {
  // Compared character by character, so even a changed space or a reordered directive fails.
  EXPECT_EQ(std::string(config::kContentSecurityPolicy), contract()["contentSecurityPolicy"].get<std::string>());
}

}  // namespace
}  // namespace dornak
