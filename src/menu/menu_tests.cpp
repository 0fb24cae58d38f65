// The menu bar's model and the routing of menu clicks.
#include "menu/menu.h"

#include <gtest/gtest.h>

#include "core/log.h"
#include "shell/fake_shell.h"

namespace dornak::menu {
namespace {

using shell::MenuItem;
using shell::StandardItem;

// Compares the menu bar with literal tables, then follows a click from its id to a window. The
// first tests call bar, shortcut_of, item and command_item directly and need no shell. The route
// test checks how an id is split into a command or an action. The MenuHandle tests run handle and
// build against a FakeShell, so the effect of a click is read back from shell_.emitted() and from
// the warnings the log sink collected.
constexpr std::uint32_t kA = 'a';

// One row per entry: "-" for a separator, "std:LABEL" for a standard item, else "ID|LABEL|ACCEL".
std::vector<std::string> rows(const std::vector<MenuItem>& items) {
  // Flattening to strings lets a whole submenu be compared at once, and a mismatch prints readable
  // rows. The row holds neither the enabled flag nor the StandardItem value, so the test below
  // checks those separately.
  std::vector<std::string> out;
  for (const MenuItem& item : items) {
    if (item.kind == MenuItem::Kind::Separator) {
      out.emplace_back("-");
    } else if (item.kind == MenuItem::Kind::Standard) {
      // The bar is added only when there is an accelerator: "std:Kopieren|CmdOrCtrl+C", but plain
      // "std:Vollbild".
      out.push_back("std:" + item.label + (item.accelerator ? "|" + *item.accelerator : ""));
    } else {
      // Here the second bar is written even without an accelerator, so such an entry ends in "|",
      // as in "updates|Nach Updates suchen …|".
      out.push_back(item.id + "|" + item.label + "|" + item.accelerator.value_or(""));
    }
  }
  return out;
}

TEST(MenuBar, FiveSubmenusWithTheirItems) {
  const auto menus = bar();
  // Fatal on purpose of the loop below: it runs to menus.size() and indexes the table of five with
  // the same i, so a sixth submenu would read past its end.
  ASSERT_EQ(menus.size(), 5u);
  const std::vector<std::pair<std::string, std::vector<std::string>>> expected{
      {"Dornak",
       {"std:Über Dornak", "-", "settings|Einstellungen …|CmdOrCtrl+,", "updates|Nach Updates suchen …|", "-",
        "std:Dornak ausblenden", "std:Andere Programme minimieren", "std:Alle einblenden", "-", "std:Dornak beenden"}},
      {"Ablage",
       {"menu:copy-image|Bild kopieren|CmdOrCtrl+Shift+C", "menu:save|Sichern|CmdOrCtrl+S",
        "menu:save-as|Sichern unter …|CmdOrCtrl+Shift+S", "menu:pin|Anpinnen|CmdOrCtrl+P",
        "menu:ocr|Text erkennen|CmdOrCtrl+Shift+T", "-", "open-file|Öffnen …|CmdOrCtrl+O",
        "load-clipboard|Aus Zwischenablage|CmdOrCtrl+Shift+V", "-", "std:Schließen"}},
      {"Bearbeiten",
       {"menu:undo|Widerrufen|CmdOrCtrl+Z", "menu:redo|Wiederholen|CmdOrCtrl+Shift+Z", "-",
        "std:Ausschneiden|CmdOrCtrl+X", "std:Kopieren|CmdOrCtrl+C", "std:Einfügen|CmdOrCtrl+V",
        "std:Alles auswählen|CmdOrCtrl+A", "-", "menu:duplicate|Duplizieren|CmdOrCtrl+D",
        "menu:crop|Auf Auswahl zuschneiden|", "menu:reset-crop|Zuschnitt zurücksetzen|"}},
      {"Darstellung",
       {"menu:zoom-in|Vergrößern|CmdOrCtrl+Plus", "menu:zoom-out|Verkleinern|CmdOrCtrl+-",
        "menu:zoom-fit|Einpassen|CmdOrCtrl+1", "menu:zoom-actual|Originalgröße|CmdOrCtrl+0", "-", "std:Vollbild"}},
      {"Fenster", {"std:Minimieren"}},
  };
  for (std::size_t i = 0; i < menus.size(); ++i) {
    EXPECT_EQ(menus[i].label, expected[i].first);
    EXPECT_EQ(rows(menus[i].items), expected[i].second) << menus[i].label;
    for (const MenuItem& item : menus[i].items) {
      // Separators are included, so they have to report enabled as well.
      EXPECT_TRUE(item.enabled) << item.label;
      // Every accelerator of the menu bar can be shown, in the words of the page's labels.
      if (item.accelerator) {
        // An accelerator that shortcut_of cannot read would still build its item, so a typo in the
        // bar shows up only through this check.
        EXPECT_TRUE(item.shortcut.has_value()) << *item.accelerator;
        EXPECT_TRUE(item.shortcut_label.has_value()) << *item.accelerator;
      }
    }
  }
  // The standard items name what the shell performs.
  EXPECT_EQ(menus[0].items.back().standard, StandardItem::Quit);
  // Standard rows carry just the label, so the enum value is checked on single items picked by
  // position; moving an entry to the front or back of its submenu changes what these lines look
  // at.
  EXPECT_EQ(menus[0].items.front().standard, StandardItem::About);
  EXPECT_EQ(menus[1].items.back().standard, StandardItem::CloseWindow);
  EXPECT_EQ(menus[4].items.front().standard, StandardItem::Minimize);
}

TEST(MenuBar, AcceleratorsAreShownAsKeys) {
  // The flags after the key are control, alt, shift and super, in that order. "CmdOrCtrl+Shift+C"
  // therefore gives {'c', true, false, true}, with the letter in lower case. Naming control twice,
  // as in "Control+Alt+CmdOrCtrl+T", sets the one flag. Since "+" separates the parts, the plus
  // key is spelled "Plus".
  const struct {
    std::string text;
    std::optional<shell::Shortcut> shown;
  } cases[] = {
      {"CmdOrCtrl+S", shell::Shortcut{'s', true}},
      {"CmdOrCtrl+Shift+C", shell::Shortcut{'c', true, false, true}},
      {"CmdOrCtrl+,", shell::Shortcut{',', true}},
      {"CmdOrCtrl+=", shell::Shortcut{'=', true}},
      {"CmdOrCtrl+Plus", shell::Shortcut{'+', true}},
      {"Shift+Plus", shell::Shortcut{'+', false, false, true}},
      {"CmdOrCtrl+-", shell::Shortcut{'-', true}},
      {"Control+Alt+CmdOrCtrl+T", shell::Shortcut{'t', true, true}},
      {"Super+Shift+Digit4", shell::Shortcut{'4', false, false, true, true}},
      {"Alt+KeyA", shell::Shortcut{kA, false, true}},
      {"F8", shell::Shortcut{0xffc5}},
      {"Control+ArrowUp", shell::Shortcut{0xff52, true}},
      // What cannot be read shows nothing.
      {"", std::nullopt},
      {"CmdOrCtrl+", std::nullopt},
      {"Hyper+K", std::nullopt},
      {"Ctrl+S+T", std::nullopt},
      {"Ctrl+Wat", std::nullopt},
  };
  // The streamed text names the failing row, as all rows share this one line.
  for (const auto& c : cases) EXPECT_EQ(shortcut_of(c.text), c.shown) << c.text;
}

TEST(MenuBar, AcceleratorsReadAsTheToolbarWritesThem) {
  const struct {
    std::string text;
    std::optional<std::string> shown;
  } cases[] = {
      {"CmdOrCtrl+Shift+C", "Strg+Umschalt+C"},
      {"CmdOrCtrl+S", "Strg+S"},
      {"CmdOrCtrl+,", "Strg+,"},
      {"CmdOrCtrl+=", "Strg+="},
      {"CmdOrCtrl+Plus", "Strg++"},
      {"Control+Alt+CmdOrCtrl+T", "Strg+Alt+T"},
      {"Shift+Super+KeyS", "Umschalt+Win+S"},
      {"Control+PrintScreen", "Strg+Druck"},
      {"Ctrl+Wat", std::nullopt},
  };
  // Goes through item, so it checks the label stored in the menu entry. In "Strg++" the first plus
  // is the separator and the second is the key.
  for (const auto& c : cases) EXPECT_EQ(item("x", "X", c.text).shortcut_label, c.shown) << c.text;
}

TEST(MenuBar, AMalformedAcceleratorStillBuildsItsItem) {
  // The doubled plus and the unknown key make the text unreadable as a shortcut. The item keeps
  // the text unchanged and leaves only shortcut empty.
  const MenuItem built = item("capture-area", "Bereich aufnehmen", "Ctrl++Nonsense");
  EXPECT_EQ(built.id, "capture-area");
  EXPECT_EQ(built.label, "Bereich aufnehmen");
  EXPECT_EQ(built.accelerator, "Ctrl++Nonsense");
  EXPECT_FALSE(built.shortcut.has_value());
  // command_item adds the "menu:" prefix that route takes off again, so "save" returns as the
  // command "save".
  EXPECT_EQ(command_item("save", "Sichern").id, "menu:save");
}

TEST(MenuRoute, IdsGoToCommandsOrActions) {
  using Kind = Route::Kind;
  // The "menu:" prefix decides first: what follows it is passed on unchecked as the command. Other
  // ids must match an action id exactly, including case, so "Open-File" gives the default Route,
  // and so does "menu" without its colon.
  const struct {
    std::string id;
    Route expected;
  } cases[] = {
      {"menu:save", {Kind::Command, "save"}},
      {"menu:zoom-actual", {Kind::Command, "zoom-actual"}},
      {"menu:", {Kind::Command, ""}},  // the empty command is forwarded too
      {"open-file", {Kind::Action, "", actions::Action::OpenFile}},
      {"settings", {Kind::Action, "", actions::Action::Settings}},
      {"updates", {Kind::Action, "", actions::Action::Updates}},
      {"capture-any-window", {Kind::Action, "", actions::Action::CaptureAnyWindow}},
      {"record-cancel", {Kind::Action, "", actions::Action::RecordCancel}},
      {"menu", {}},
      {"Open-File", {}},
      {"", {}},
      {"quit", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(route(c.id), c.expected) << c.id;
  // Round trip over the whole action list: an action added to kAllActions is covered here without
  // a row of its own.
  for (actions::Action action : actions::kAllActions) {
    EXPECT_EQ(route(actions::id(action)).action, action) << actions::id(action);
  }
}

// Gives each test a fake shell with three windows and a list of the warnings logged while it runs.
// The sink writes into this object, so it has to be removed before the fixture is destroyed.
class MenuHandle : public ::testing::Test {
 protected:
  void SetUp() override {
    logging::set_sink([this](const logging::Record& r) {
      // Other levels are dropped, so an empty warnings_ does not mean that nothing was logged.
      if (r.level == logging::Level::Warn) warnings_.emplace_back(r.message);
    });
    for (const char* label : {"editor", "settings", "pin-3"}) ASSERT_TRUE(shell_.create_window(label, {}));
  }
  void TearDown() override { logging::set_sink(nullptr); }

  shell::FakeShell shell_;
  // Built from shell_, so it has to stay declared after it: members are initialised in declaration
  // order.
  shell::App app_{shell_};
  std::vector<std::string> warnings_;
};

TEST_F(MenuHandle, EditorCommandsGoToTheFocusedWindow) {
  ASSERT_TRUE(shell_.focus("pin-3"));
  handle(app_, "menu:save");
  ASSERT_TRUE(shell_.focus("editor"));
  handle(app_, "menu:");
  const auto sent = shell_.emitted();
  // Fatal, because the lines below index both entries.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].target, "pin-3");  // any focused window, not only the editor
  EXPECT_EQ(sent[0].event, "menu");
  EXPECT_EQ(sent[0].payload, "save");
  EXPECT_EQ(sent[1].target, "editor");
  EXPECT_EQ(sent[1].payload, "");
  EXPECT_TRUE(warnings_.empty());
}

TEST_F(MenuHandle, WithoutAFocusedWindowTheCommandIsDropped) {
  // A focus query that fails counts as "not focused": the command is dropped without a warning.
  shell_.fail_focus_query("editor");
  handle(app_, "menu:save");
  ASSERT_TRUE(shell_.focus("settings"));
  // Focus followed by hide: a hidden window gets no command either.
  ASSERT_TRUE(shell_.hide("settings"));
  handle(app_, "menu:undo");
  handle(app_, "no-such-item");
  EXPECT_TRUE(shell_.emitted().empty());
  EXPECT_TRUE(warnings_.empty());
}

TEST_F(MenuHandle, AFailedEmitIsAWarning) {
  ASSERT_TRUE(shell_.focus("editor"));
  shell_.fail_emit_with("Seite weg");
  handle(app_, "menu:pin");
  // The whole list is compared, so there must be exactly one warning. It names the command without
  // its prefix and ends with the shell's error text.
  EXPECT_EQ(warnings_, std::vector<std::string>{"Menübefehl pin nicht zugestellt: Seite weg"});
}

TEST_F(MenuHandle, BuildPutsTheBarOnTheEditorAndRoutesClicks) {
  ASSERT_TRUE(build(app_));
  EXPECT_EQ(shell_.menu_bar("editor"), bar());
  ASSERT_TRUE(shell_.focus("editor"));
  // Clicks through the shell instead of calling handle, so it passes only if build has connected
  // the click handler.
  shell_.click_menu("menu:redo");
  ASSERT_EQ(shell_.emitted().size(), 1u);
  EXPECT_EQ(shell_.emitted()[0].payload, "redo");
}

}  // namespace
}  // namespace dornak::menu
