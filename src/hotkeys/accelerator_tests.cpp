// The accelerator grammar: the defaults, the recorder's forms, the key table that the page reads
// too (contract/bridge.json), and the texts of malformed accelerators.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "core/json.h"
#include "hotkeys/accelerator.h"
#include "support/scratch.h"

namespace dornak::hotkeys {
namespace {

json::Node contract() {
  auto node = json::parse(testing::source_file("contract/bridge.json"));
  EXPECT_TRUE(node) << node.error().text();
  return node ? *node : json::Node{};
}

struct Parsed {
  std::string text;
  std::uint8_t modifiers;
  std::uint8_t x_keycode;
};

TEST(Accelerator, ParsesDefaultsRecorderFormsAndAliases) {
  const Parsed cases[] = {
      // the defaults
      {"CmdOrCtrl+Shift+1", kCtrl | kShift, 10},
      {"CmdOrCtrl+Shift+2", kCtrl | kShift, 11},
      {"Control+Alt+CmdOrCtrl+T", kCtrl | kAlt, 28},  // Control and CmdOrCtrl are one key here
      {"Control+Alt+CmdOrCtrl+O", kCtrl | kAlt, 32},
      {"Control+Alt+CmdOrCtrl+R", kCtrl | kAlt, 27},
      {"Control+Alt+CmdOrCtrl+F", kCtrl | kAlt, 41},
      // what the recorder writes
      {"Control+Shift+KeyA", kCtrl | kShift, 38},
      {"Control+Alt+Shift+Super+Digit4", kCtrl | kAlt | kShift | kSuper, 13},
      {"F8", 0, 74},
      {"Control+Numpad7", kCtrl, 79},
      {"Alt+BracketLeft", kAlt, 34},
      {"Shift+Super+Space", kShift | kSuper, 65},
      {"Control+F12", kCtrl, 96},
      // other spellings
      {"ctrl+shift+a", kCtrl | kShift, 38},
      {"Option+Command+Up", kAlt | kSuper, 111},
      {" Ctrl + Esc ", kCtrl, 9},
      {"CommandOrControl+Return", kCtrl, 36},
      {"Meta+Digit0", kSuper, 19},
  };
  for (const Parsed& c : cases) {
    auto parsed = parse(c.text);
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
    EXPECT_EQ(parsed->modifiers, c.modifiers) << c.text;
    EXPECT_EQ(parsed->key->x_keycode, c.x_keycode) << c.text;
  }
}

TEST(Accelerator, RefusesMalformedWithTheirTexts) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "Leeres Kürzel"},
      {"  ", "Leeres Kürzel"},
      {"Control+", "Leerer Bestandteil im Kürzel"},
      {"Control++A", "Leerer Bestandteil im Kürzel"},
      {"+A", "Leerer Bestandteil im Kürzel"},
      {"Control+Shift", "Kürzel ohne Taste"},
      {"Shift", "Kürzel ohne Taste"},
      {"Hyper+KeyA", "Unbekannte Zusatztaste `Hyper`"},
      {"Control+KeyÄ", "Unbekannte Taste `KeyÄ`"},
      {"Control+ShiftLeft", "Unbekannte Taste `ShiftLeft`"},
      {"Control+F25", "Unbekannte Taste `F25`"},
      {"Control+KeyA+KeyB", "Nur eine Taste pro Kürzel, `KeyA` ist keine Zusatztaste"},
      // a modifier named twice, under one name or two of one key
      {"Ctrl+Ctrl+Ctrl+Shift+1", "Zusatztaste `Ctrl` mehrfach im Kürzel"},
      {"Control+Alt+ctrl+T", "Zusatztaste `ctrl` mehrfach im Kürzel"},
      {"Cmd+Super+KeyA", "Zusatztaste `Super` mehrfach im Kürzel"},
      {"CmdOrCtrl+CommandOrControl+KeyA", "Zusatztaste `CommandOrControl` mehrfach im Kürzel"},
      // a control character is shown, not passed on
      {std::string("Control+Key\0A", 13), "Unbekannte Taste `Key\\u0000A`"},
      {"Hyp\ner+KeyA", "Unbekannte Zusatztaste `Hyp\\u000Aer`"},
  };
  for (const auto& [text, error] : cases) {
    auto parsed = parse(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error(), error) << text;
  }
  std::string shifts;
  for (int i = 0; i < 2000; ++i) shifts += "Shift+";
  ASSERT_FALSE(parse(shifts + "KeyA"));
  EXPECT_EQ(parse(shifts + "KeyA").error(), "Zusatztaste `Shift` mehrfach im Kürzel");
}

// Both sides read one key table: every code the page may write parses to its X key code and its
// label, and the table holds no code twice and no key code twice.
TEST(Accelerator, KeyTableIsTheContracts) {
  const json::Node fixture = contract();
  const json::Node* section = fixture.get("keyCodes");
  ASSERT_NE(section, nullptr);
  std::set<std::string> codes;
  std::set<std::string> x_codes;
  for (const json::Node& entry : section->get("keys")->items) {
    const std::string code = entry.get("code")->text;
    EXPECT_TRUE(codes.insert(code).second) << code;
    EXPECT_TRUE(x_codes.insert(entry.get("x")->text).second) << code;
    auto parsed = parse("Control+" + code);
    ASSERT_TRUE(parsed) << code << ": " << parsed.error();
    EXPECT_EQ(std::to_string(parsed->key->x_keycode), entry.get("x")->text) << code;
    EXPECT_EQ(parsed->key->label, entry.get("label")->text) << code;
  }
  EXPECT_EQ(codes.size(), keys().size());
  std::string written;
  for (const json::Node& modifier : section->get("modifiers")->items) written += modifier.text + "+";
  auto all = parse(written + "KeyA");
  ASSERT_TRUE(all) << all.error();
  EXPECT_EQ(all->modifiers, kCtrl | kAlt | kShift | kSuper);
}

TEST(Accelerator, LabelsAreThePages) {
  const json::Node fixture = contract();
  for (const json::Node& pair : fixture.get("keyCodes")->get("labels")->items) {
    EXPECT_EQ(label(pair.items[0].text), pair.items[1].text) << pair.items[0].text;
  }
  EXPECT_EQ(label("Control+Alt+Shift+Super+Digit4"), "Strg+Alt+Umschalt+Win+4");
  EXPECT_EQ(label("Control+"), std::nullopt);  // a malformed accelerator shows none
}

}  // namespace
}  // namespace dornak::hotkeys
