// The status-bar item: its menu for every state, its icon, its titles and its life on the shell.
#include "tray/tray.h"

#include <gtest/gtest.h>

#include <thread>

#include "actions/session.h"
#include "core/log.h"
#include "shell/fake_shell.h"
#include "updater/updates.h"

namespace dornak::tray {
namespace {

using shell::MenuItem;

// Pins down the tray in two layers. The first tests call the pure builders directly and compare
// menu rows, icon pixels and title texts with literal expectations. The later ones run create,
// refresh and show_recording_time against a fake shell, through a fixture that also collects
// logged warnings. Both layers share the two hot key sets below and the row count of the idle
// menu, 19, which drops to 18 once a recording is prepared or running.
settings::Hotkeys no_hotkeys() {
  settings::Hotkeys h;
  h.fullscreen = h.area = h.t3_area = h.ocr = h.record = h.record_fullscreen = std::nullopt;
  return h;
}

settings::Hotkeys every_hotkey() {
  settings::Hotkeys h;
  h.fullscreen = "CmdOrCtrl+Shift+1";
  h.area = "CmdOrCtrl+Shift+2";
  h.t3_area = "Control+Alt+CmdOrCtrl+T";
  h.repeat_area = "CmdOrCtrl+Shift+3";
  h.any_window = "CmdOrCtrl+Shift+4";
  h.active_window = "CmdOrCtrl+Shift+5";
  h.ocr = "Control+Alt+CmdOrCtrl+O";
  h.record = "Control+Alt+CmdOrCtrl+R";
  h.record_fullscreen = "Control+Alt+CmdOrCtrl+F";
  h.show_app = "Super+F8";
  return h;
}

// Walks 3 recording states × 2 update states × 2 hot key sets, so 12 menus. Each expectation is
// derived from the idle table by the few edits below; a new menu row has to be added there and
// shifts the fixed indexes used in the other tests.
TEST(TrayMenu, EveryStateWithAndWithoutUpdateAndHotKeys) {
  const settings::Hotkeys all = every_hotkey();
  // id, label, accelerator with every hot key set, for the idle state without an update.
  const std::vector<std::tuple<std::string, std::string, std::optional<std::string>>> idle{
      {"record-area", "Bildschirmaufnahme (Bereich) …", all.record},
      {"record-fullscreen", "Bildschirmaufnahme (Vollbild)", all.record_fullscreen},
      {"-", "", std::nullopt},
      {"capture-fullscreen", "Vollbild aufnehmen", all.fullscreen},
      {"capture-area", "Bereich aufnehmen", all.area},
      {"capture-area-t3", "Bereich in T3 Code einfügen", all.t3_area},
      {"capture-repeat-area", "Bereich wiederholen", all.repeat_area},
      {"capture-active-window", "Aktives Fenster aufnehmen", all.active_window},
      {"capture-any-window", "Fenster wählen …", all.any_window},
      {"-", "", std::nullopt},
      {"recognize-text", "Text / QR-Code erkennen", all.ocr},
      {"load-clipboard", "Bild aus Zwischenablage", std::nullopt},
      {"open-file", "Bild öffnen …", std::nullopt},
      {"-", "", std::nullopt},
      {"show-app", "Editor zeigen", all.show_app},
      {"settings", "Einstellungen …", std::nullopt},
      {"updates", "Nach Updates suchen …", std::nullopt},
      {"-", "", std::nullopt},
      {"quit", "Dornak beenden", std::nullopt},
  };
  for (Recording recording : {Recording::None, Recording::Prepared, Recording::Running}) {
    for (const std::optional<std::string>& found :
         {std::optional<std::string>{}, std::optional<std::string>{"1.2.3"}}) {
      for (bool with_keys : {true, false}) {
        auto expected = idle;
        // The full-screen recording row exists only while nothing is recorded. Erasing it leaves
        // 18 rows, with row 0 still the area recording whose label changes next.
        if (recording != Recording::None) expected.erase(expected.begin() + 1);
        std::get<1>(expected[0]) = recording == Recording::None       ? "Bildschirmaufnahme (Bereich) …"
                                   : recording == Recording::Prepared ? "Bildschirmaufnahme starten"
                                                                      : "Bildschirmaufnahme beenden";
        // Counted from the end because the erase above moves the row: 19 - 3 = 16 when idle, 18 -
        // 3 = 15 otherwise.
        if (found) std::get<1>(expected[expected.size() - 3]) = "Update auf Version 1.2.3 installieren …";
        // no_hotkeys() clears only six fields, yet every accelerator is expected to be gone, so
        // this case also requires the other four to be empty by default.
        if (!with_keys) {
          for (auto& row : expected) std::get<2>(row).reset();
        }
        const auto items = menu_for(with_keys ? all : no_hotkeys(), recording, found);
        const std::string context =
            ::testing::PrintToString(std::make_tuple(static_cast<int>(recording), found, with_keys));
        // Must stop the test here, since the loop below indexes expected with positions taken from
        // items.
        ASSERT_EQ(items.size(), expected.size()) << context;
        for (std::size_t i = 0; i < items.size(); ++i) {
          const MenuItem& item = items[i];
          const auto& [id, label, accel] = expected[i];
          EXPECT_TRUE(item.enabled);
          if (id == "-") {
            EXPECT_EQ(item.kind, MenuItem::Kind::Separator) << context << " #" << i;
          } else if (id == "quit") {
            // Quit is a standard item of the shell, so neither an id nor an accelerator is checked
            // for it.
            EXPECT_EQ(item.kind, MenuItem::Kind::Standard) << context;
            EXPECT_EQ(item.standard, shell::StandardItem::Quit);
            EXPECT_EQ(item.label, label);
          } else {
            EXPECT_EQ(item.kind, MenuItem::Kind::Own) << context;
            EXPECT_EQ(item.id, id) << context;
            EXPECT_EQ(item.label, label) << context;
            EXPECT_EQ(item.accelerator, accel) << context << " " << id;
            // accelerator is the stored text and shortcut its parsed form; with readable hot keys
            // both are present or both are absent.
            EXPECT_EQ(item.shortcut.has_value(), accel.has_value()) << context << " " << id;
          }
        }
      }
    }
  }
}

// One text lacks its key, the other has an unknown modifier. Each loses only its own parsed
// shortcut: row 3, full screen, keeps its one, and the count stays at 19.
TEST(TrayMenu, AHotKeyThatCannotBeReadShowsNoneAndTheMenuStillBuilds) {
  settings::Hotkeys keys = every_hotkey();
  keys.area = "CmdOrCtrl+Shift+";
  keys.record = "Wat+R";
  const auto items = menu_for(keys, Recording::None, std::nullopt);
  ASSERT_EQ(items.size(), 19u);
  EXPECT_EQ(items[0].accelerator, "Wat+R");  // as stored
  EXPECT_FALSE(items[0].shortcut.has_value());
  EXPECT_FALSE(items[4].shortcut.has_value());
  EXPECT_TRUE(items[3].shortcut.has_value());
}

// The size is 44 × 44 pixels × 4 bytes = 7744, with alpha as the fourth byte. Pixel (6, 6)
// therefore has its alpha at (6 * 44 + 6) * 4 + 3 = 1083.
TEST(TrayIcon, TheViewfinderOfTheDescription) {
  const auto& p = icon_pixels();
  ASSERT_EQ(p.size(), 7744u);
  auto alpha = [&](int x, int y) { return p[static_cast<std::size_t>((y * 44 + x) * 4 + 3)]; };
  int opaque = 0;
  for (std::size_t i = 0; i < p.size(); i += 4) {
    // The OR is 0 only if red, green and blue are all 0, in transparent pixels too.
    EXPECT_EQ(p[i] | p[i + 1] | p[i + 2], 0) << "black at " << i / 4;
    EXPECT_TRUE(p[i + 3] == 0 || p[i + 3] == 255);
    opaque += p[i + 3] == 255;
  }
  // The total catches stray pixels that the samples below miss. It fits four brackets with arms 13
  // long and 3 thick, 13 * 3 + 10 * 3 = 69 each, plus a dot of 80: 4 * 69 + 80 = 356.
  EXPECT_EQ(opaque, 356);
  // The brackets: corners and ends of the runs, and the gaps between them.
  for (auto [x, y] : {std::pair{6, 6}, {18, 8}, {25, 6}, {37, 8}, {6, 35}, {37, 37}, {8, 18}, {35, 25}, {6, 25}}) {
    EXPECT_EQ(alpha(x, y), 255) << x << "," << y;
  }
  for (auto [x, y] : {std::pair{19, 6}, {24, 7}, {6, 19}, {36, 24}, {9, 9}, {5, 6}, {38, 37}, {21, 35 - 1}}) {
    EXPECT_EQ(alpha(x, y), 0) << x << "," << y;
  }
  // The dot, row by row.
  const std::pair<int, std::pair<int, int>> dot[] = {{17, {20, 23}}, {18, {18, 25}}, {19, {18, 25}}, {20, {17, 26}},
                                                     {23, {17, 26}}, {24, {18, 25}}, {25, {18, 25}}, {26, {20, 23}}};
  // Checking the clear pixel on either side of a run fixes its exact ends. Rows 21 and 22 are not
  // in the table; only the total above covers them.
  for (const auto& [y, run] : dot) {
    EXPECT_EQ(alpha(run.first - 1, y), 0) << y;
    for (int x = run.first; x <= run.second; ++x) EXPECT_EQ(alpha(x, y), 255) << x << "," << y;
    EXPECT_EQ(alpha(run.second + 1, y), 0) << y;
  }
  EXPECT_EQ(alpha(21, 16), 0);
  EXPECT_EQ(alpha(21, 27), 0);
}

// The panel icon must keep the shape's size and black pixels and may add only white ones around
// it. Pixel (5, 5) touches the bracket's corner (6, 6) only diagonally, so diagonal neighbours
// count as outline.
TEST(TrayIcon, PanelsGetTheShapeWithALightOutline) {
  const auto& shape = icon_pixels();
  const auto panel = panel_icon_pixels();
  ASSERT_EQ(panel.size(), shape.size());
  int outline = 0;
  for (std::size_t i = 0; i < shape.size(); i += 4) {
    if (shape[i + 3] == 255) {
      EXPECT_EQ(panel[i] | panel[i + 1] | panel[i + 2], 0);  // the shape stays black
      EXPECT_EQ(panel[i + 3], 255);
    } else if (panel[i + 3] != 0) {
      // The AND is 255 only if all three colours are 255.
      EXPECT_EQ(panel[i] & panel[i + 1] & panel[i + 2], 255);  // the outline is white
      ++outline;
    }
  }
  // Without this, a panel icon identical to the plain shape would pass the loop.
  EXPECT_GT(outline, 0);
  // One pixel wide: the corner's outside neighbour is outline, two pixels out is clear.
  EXPECT_EQ(panel[(5 * 44 + 5) * 4 + 3], 255);
  EXPECT_EQ(panel[(4 * 44 + 4) * 4 + 3], 0);
}

TEST(TrayTitles, RecordingTimeAndUpdates) {
  using S = std::chrono::duration<double>;
  // Seconds are cut, not rounded (59.99 gives 0:59), minutes never roll over into hours (36061.5 =
  // 601 * 60 + 1.5 gives 601:01), and a negative time shows as zero.
  const std::pair<double, const char*> cases[] = {{0, "● 0:00"},  {0.9, "● 0:00"},   {59.99, "● 0:59"},
                                                  {61, "● 1:01"}, {3600, "● 60:00"}, {36061.5, "● 601:01"},
                                                  {-3, "● 0:00"}};
  for (const auto& [seconds, title] : cases) EXPECT_EQ(recording_title(S(seconds)), title) << seconds;
  EXPECT_EQ(updates_title(std::nullopt), "Nach Updates suchen …");
  EXPECT_EQ(updates_title("1.2.3"), "Update auf Version 1.2.3 installieren …");
}

class TrayItem : public ::testing::Test {
 protected:
  void SetUp() override {
    logging::set_sink([this](const logging::Record& r) {
      if (r.level == logging::Level::Warn) warnings_.emplace_back(r.message);
    });
  }
  // The sink captures this, so it must be removed before the fixture is destroyed.
  void TearDown() override { logging::set_sink(nullptr); }

  const shell::FakeShell::StatusItem* item() const { return shell_.status_item("main"); }

  shell::FakeShell shell_;
  // Declared after shell_, because it is constructed from it.
  shell::App app_{shell_};
  std::vector<std::string> warnings_;
};

// A missing status item is no error: refresh succeeds, and the time is dropped without a warning.
TEST_F(TrayItem, RefreshBeforeCreateChangesNothing) {
  EXPECT_TRUE(refresh(app_));
  show_recording_time(app_, std::chrono::seconds(5));
  EXPECT_EQ(item(), nullptr);
  EXPECT_TRUE(warnings_.empty());
}

TEST_F(TrayItem, CreateThenFollowTheRecordingAndTheUpdate) {
  auto session = std::make_shared<actions::Session>();
  auto updates = std::make_shared<updater::Updates>();
  shell_.state().manage(session);
  shell_.state().manage(updates);
  ASSERT_TRUE(create(app_, settings::Hotkeys{}));
  ASSERT_NE(item(), nullptr);
  EXPECT_EQ(item()->options.tooltip, "Dornak");
  EXPECT_EQ(item()->options.icon_width, 44);
  EXPECT_EQ(item()->options.icon_rgba, panel_icon_pixels());
  EXPECT_EQ(item()->options.menu.size(), 19u);
  EXPECT_EQ(create(app_, settings::Hotkeys{}).error(), "Ein Statussymbol mit der Kennung `main` gibt es bereits");

  session->recording.set(actions::RecordingState{actions::RecordingPrepared{}});
  updater::AvailableUpdate found;
  found.version = "0.5.0";
  updates->set_found(found);
  // The new recording state and the found update are read from the managed objects; only the hot
  // keys are passed in.
  ASSERT_TRUE(refresh(app_, no_hotkeys()));
  const auto& menu = item()->options.menu;
  ASSERT_EQ(menu.size(), 18u);
  EXPECT_EQ(menu[0].label, "Bildschirmaufnahme starten");
  EXPECT_FALSE(menu[0].accelerator.has_value());
  EXPECT_EQ(menu[15].label, "Update auf Version 0.5.0 installieren …");

  show_recording_time(app_, std::chrono::milliseconds(61500));
  EXPECT_EQ(item()->title, "● 1:01");
  show_recording_time(app_, std::nullopt);
  EXPECT_EQ(item()->title, std::nullopt);
}

// refresh returns the shell's error, while a failed title is only logged. menus_set is still 0
// after create, so it counts later replacements only.
TEST_F(TrayItem, FailuresKeepTheOldMenuAndWarnAboutTheTitle) {
  ASSERT_TRUE(create(app_, settings::Hotkeys{}));
  shell_.fail_status_with("Bus weg");
  EXPECT_EQ(refresh(app_).error(), "Bus weg");
  EXPECT_EQ(item()->menus_set, 0);
  EXPECT_EQ(item()->options.menu.size(), 19u);
  show_recording_time(app_, std::chrono::seconds(1));
  EXPECT_EQ(warnings_, std::vector<std::string>{"Laufzeit nicht angezeigt: Bus weg"});
}

TEST_F(TrayItem, FromAnotherThreadTheChangeWaitsForTheLoopAndFailsOnceItEnded) {
  ASSERT_TRUE(create(app_, settings::Hotkeys{}));
  // Starts as a failure, so that the success checked below can only come from the worker's
  // refresh.
  Result<void> refreshed = fail("nicht gelaufen");
  std::thread worker([&] { refreshed = refresh(app_); });
  while (shell_.fake_main_thread().drain() == 0) std::this_thread::yield();
  // Joining comes after the drain: the worker's refresh waits for this thread to run its change,
  // so joining first would hang. The join also makes reading refreshed here free of a data race.
  worker.join();
  EXPECT_TRUE(refreshed);
  EXPECT_EQ(item()->menus_set, 1);

  shell_.fake_main_thread().shut_down();
  // Nothing drains the queue any more, so both calls must return by themselves or the join would
  // never end.
  std::thread late([&] {
    refreshed = refresh(app_);
    show_recording_time(app_, std::chrono::seconds(3));
  });
  late.join();
  EXPECT_EQ(refreshed.error(), "Die Ereignisschleife läuft nicht mehr");
  EXPECT_EQ(warnings_, std::vector<std::string>{"Laufzeit nicht angezeigt: Die Ereignisschleife läuft nicht mehr"});
}

}  // namespace
}  // namespace dornak::tray
