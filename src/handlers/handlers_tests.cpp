// The command handlers through the dispatcher, against the fake shell and fakes of the modules:
// every handler's argument errors and main path, the image commands' scale rules, and the step
// order of "set_settings".
#include "handlers/handlers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <thread>

#include "core/whole_file.h"
#include "imaging/platform/images.h"
#include "shell/fake_shell.h"
#include "shots/shots.h"
#include "support/scratch.h"
#include "windows/windows.h"

namespace dornak::handlers {
namespace {

namespace fs = std::filesystem;
using commands::Answer;
using commands::Bytes;
using commands::Call;
using commands::Dispatcher;
using commands::kCommands;
using json::Json;

// The arguments must be valid JSON, as the parse result is used unchecked. With the default "{}"
// the call has a JSON payload and no image body, which the image commands must refuse.
Call call_of(std::string name, std::string_view args = "{}") {
  Call call;
  call.name = std::move(name);
  call.payload = *json::parse(args);
  return call;
}

// A plain picture with all four channels at 200. The scale is written into the PNG, so tests can
// give the file one scale and the parameters another.
Bytes png_of(std::uint32_t width, std::uint32_t height, double scale = 1) {
  std::vector<std::uint8_t> rgba(std::size_t(width) * height * 4, 200);
  return *imaging::platform::encode_png(imaging::Image::from_rgba(width, height, std::move(rgba)), scale,
                                        imaging::platform::PngSpeed::Fast);
}

// Without params the header is left out altogether, which is a different case from a header with
// bad content.
Call raw_call(std::string name, Bytes body, std::optional<std::string> params) {
  Call call;
  call.name = std::move(name);
  call.payload = std::move(body);
  if (params) call.headers.push_back({"x-params", *params});
  return call;
}

// Wires the real handlers, dispatcher and stores to a fake shell and fake modules. A test sends a
// command through call() as a page would, then looks at the answer, the fakes and `steps`. The
// fields `apply_failures`, `tray_error` and `chosen_folder` set what the fakes answer; they are
// read at the time of the call, so a test can change them after the setup.
class Handlers : public ::testing::Test {
 protected:
  Handlers() : dispatcher(shell::App(shell)) {
    shell.set_command_handler(dispatcher.as_command_handler());
    shell.state().manage(shots);
    settings::Settings defaults;
    // Points the save folder into the scratch directory, so that a plain save in a test does not
    // write to the user's own pictures.
    defaults.save_folder = (dir.path() / "Bilder").string();
    store = std::make_shared<settings::Store>(dir.path() / "settings.json", defaults);
    shell.state().manage(store);

    env->clipboard = clipboard;
    env->notifier = notifier;
    env->permissions = permissions;
    env->login_item = login_item;
    // Remembers the set even when failures are returned, so applied_hotkeys afterwards reports
    // what was last handed over, not what was accepted.
    env->apply_hotkeys = [this](const shell::App&, const settings::Hotkeys& h) {
      steps.push_back("apply");
      applied = h;
      return apply_failures;
    };
    env->suspend_hotkeys = [this](const shell::App&) { steps.push_back("suspend"); };
    env->applied_hotkeys = [this](const shell::App&) { return applied; };
    // Logs the step before it fails, so a test can tell a menu that failed from one that was never
    // asked.
    env->refresh_tray = [this](const shell::App&, const settings::Hotkeys&) -> Result<void> {
      steps.push_back("tray");
      if (tray_error) return fail(*tray_error);
      return {};
    };
    env->run_action = [this](const shell::App&, actions::Action a) { steps.push_back(std::string(actions::id(a))); };
    // The ending .txt stands in for a file that is no image; the path is not opened.
    env->open_file = [this](const shell::App&, const std::string& path) -> Result<void> {
      steps.push_back("open " + path);
      if (path.ends_with(".txt")) return fail("Datei ist kein lesbares Bild");
      return {};
    };
    // An image 13 pixels wide makes the recognition fail, so a test picks the outcome by the size
    // of its picture.
    env->recognize = [this](const shell::App&,
                            const imaging::Image& image) -> Result<actions::Recognized, std::string> {
      steps.push_back("recognize " + std::to_string(image.width()));
      if (image.width() == 13) return fail("Texterkennung fehlgeschlagen: kaputt");
      return actions::Recognized{actions::Found::Text, "Hallo Welt"};
    };
    // The fixed mouse position from which the expected pin positions are worked out.
    env->pointer = [](const shell::App&) { return geometry::Point{1000, 500}; };
    env->choose_folder = [this](const shell::App&) { return chosen_folder; };
    env->open_screen_access_settings = []() -> Result<void> { return {}; };
    // Comes after the fields of env are filled. finish_recording stays unset, so the restart test
    // also covers the case where there is nothing to end.
    EXPECT_TRUE(define_handlers(dispatcher, env));
  }
  // Waits here because the members are destroyed only after this body; work still running in the
  // windows module could otherwise reach a shell that no longer exists.
  ~Handlers() override { windows::wait_for_bring_to_front(); }

  // The answer of a main-thread call, or of a task once it arrived.
  Answer call(const std::string& label, Call c) {
    // Taken before the call, so that an answer left from an earlier command is not mistaken for
    // this one.
    const std::size_t before = shell.answers().size();
    // A main-thread handler answers at once. No value means the command runs as a task and its
    // answer arrives later through the main thread's queue.
    if (auto answer = shell.call(label, std::move(c))) return *answer;
    // Drains the queue by hand, since no event loop runs in a test. The limit is 1000 rounds of 2
    // ms, so a lost answer fails the test after a little over two seconds instead of hanging it.
    for (int i = 0; i < 1000 && shell.answers().size() == before; ++i) {
      shell.fake_main_thread().drain();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_GT(shell.answers().size(), before);
    return shell.answers().back();
  }
  Answer call(const std::string& label, std::string name, std::string_view args = "{}") {
    return call(label, call_of(std::move(name), args));
  }

  // Stores a shot as a capture would leave it, pixels and PNG together, and returns its id. It
  // does not make the shot the current one.
  std::uint32_t store_shot(std::uint32_t width, std::uint32_t height, double scale) {
    Bytes png = png_of(width, height, scale);
    auto decoded = imaging::platform::decode(png);
    return shots->insert(decoded->image, std::move(png), "image/png", scale).id;
  }

  // Declared first and so destroyed last: the settings file and the saved images lie in it.
  dornak::testing::ScratchDir dir{"dornak-handlers"};
  // Must stand before the dispatcher, which is built from this shell in the constructor's
  // initialiser list.
  shell::FakeShell shell;
  Dispatcher dispatcher;
  std::shared_ptr<shots::Shots> shots = std::make_shared<shots::Shots>();
  std::shared_ptr<settings::Store> store;
  std::shared_ptr<clipboard::platform::FakeClipboard> clipboard =
      std::make_shared<clipboard::platform::FakeClipboard>();
  std::shared_ptr<notify::FakeNotifier> notifier = std::make_shared<notify::FakeNotifier>();
  std::shared_ptr<permission::FakePermissions> permissions = std::make_shared<permission::FakePermissions>();
  std::shared_ptr<autostart::FakeLoginItem> login_item = std::make_shared<autostart::FakeLoginItem>();
  std::shared_ptr<Env> env = std::make_shared<Env>();
  // One shared log for the fakes, in the order they were called. It shows the order of steps
  // across modules and also that a refused command reached none of them.
  std::vector<std::string> steps;
  // What applied_hotkeys reports. No value means that nothing has been registered yet, which
  // differs from a registered default set.
  std::optional<settings::Hotkeys> applied;
  std::vector<std::string> apply_failures;
  std::optional<std::string> tray_error;
  std::optional<std::string> chosen_folder;
};

// Goes through the whole command table, so a command added there without a handler fails here.
// Those of the overlay and the updates must still be stubs, because the fixture calls only
// define_handlers.
TEST_F(Handlers, NoneAnswersNotBuilt) {
  for (const auto& command : kCommands) {
    const bool elsewhere =
        command.name.starts_with("overlay_") || command.name.find("update") != std::string_view::npos;
    EXPECT_EQ(dispatcher.is_stub(command.name), elsewhere) << command.name;
  }
}

TEST_F(Handlers, StoredShots) {
  const std::uint32_t seven = store_shot(4, 2, 2);
  const Bytes stored = *shots->bytes(seven);
  // The stored bytes must come back unchanged, not encoded anew. The doubled braces are fmt's way
  // to write a literal brace, so the argument reads {"id":1} for id 1.
  EXPECT_EQ(call("editor", "shot_png", fmt::format(R"({{"id":{}}})", seven)).raw(), stored);
  EXPECT_EQ(call("editor", "shot_png", R"({"id":99})").error_text(), "Bild 99 ist nicht mehr vorhanden");
  // An image stored without its PNG (a frozen overlay image) is encoded when asked for.
  const imaging::Image frozen = imaging::platform::decode(stored)->image;
  // Empty bytes are the mark for "no PNG"; the pixels and the scale are stored as usual.
  const std::uint32_t bare = shots->insert(frozen, {}, "image/png", 2).id;
  auto encoded = imaging::platform::decode(call("overlay-1", "shot_png", fmt::format(R"({{"id":{}}})", bare)).raw());
  ASSERT_TRUE(encoded);
  // Compares pixels and not files, since the encoder's output need not match the original PNG byte
  // for byte.
  EXPECT_TRUE(std::ranges::equal(encoded->image.bytes(), frozen.bytes()));
  EXPECT_EQ(encoded->scale, 2);
  // The error for a missing argument names both the key and the command, as the page sees it.
  EXPECT_EQ(call("editor", "shot_png").error_text(),
            "invalid args `id` for command `shot_png`: command shot_png missing required key id");
  EXPECT_EQ(call("editor", "shot_info", fmt::format(R"({{"id":{}}})", seven)).json(),
            (Json{{"id", seven}, {"width", 4}, {"height", 2}, {"scale", 2.0}}));
  // Unlike shot_png, which fails for the same id, shot_info answers null.
  EXPECT_EQ(call("editor", "shot_info", R"({"id":99})").json(), Json(nullptr));

  // Shots exist by now, but none was made current, so inserting alone must not change the answer.
  EXPECT_EQ(call("editor", "current_shot").json(), Json(nullptr));
  shots->make_current(seven);
  EXPECT_EQ(call("editor", "current_shot").json()["id"], seven);

  struct Case {
    std::string label;
    bool found;
  };
  // Only the first label names a stored shot. "pin-99" is well formed but unknown,
  // "pin-4294967296" is one more than 32 bits hold, and the others carry no number or no prefix.
  for (const Case& c : std::vector<Case>{{fmt::format("pin-{}", seven), true},
                                         {"pin-99", false},
                                         {"pin-abc", false},
                                         {"pin-4294967296", false},
                                         {"pin-", false},
                                         {"editor", false}}) {
    SCOPED_TRACE(c.label);
    // All the failing labels answer null and not an error, whether the label cannot be read or the
    // shot is gone.
    const Json answer = call(c.label, "pin_shot").json();
    EXPECT_EQ(answer.is_null(), !c.found);
  }
}

TEST_F(Handlers, PinImageOpensAPinCentredOnTheMouse) {
  // 400 × 300 pixels at scale 2 make a window of 200 × 150 points. Centred on the mouse at (1000,
  // 500), its corner lies at (1000 - 100, 500 - 75) = (900, 425).
  ASSERT_TRUE(call("editor", raw_call("pin_image", png_of(400, 300), R"({"scale":2})")).json().is_null());
  ASSERT_EQ(shots->size(), 1u);
  const std::string label = "pin-1";
  ASSERT_TRUE(shell.has_window(label));
  const auto options = *shell.window_options(label);
  EXPECT_EQ(options.size, (geometry::Size{200, 150}));
  EXPECT_EQ(options.position, (geometry::Point{900, 425}));
  EXPECT_EQ(shots->info(1)->scale, 2.0);  // the parameters' scale, not the file's
  // Pinning an image must not replace the current shot, which the editor would otherwise pick up.
  EXPECT_FALSE(shots->current());

  // A pin that cannot be opened keeps its entry.
  ASSERT_TRUE(shell.create_window("pin-2", {}));
  EXPECT_FALSE(call("editor", raw_call("pin_image", png_of(10, 10), R"({"scale":1})")).error_text().empty());
  EXPECT_EQ(shots->size(), 2u);
}

TEST_F(Handlers, PinSidesStayWithinWhatAWindowCanBe) {
  EXPECT_EQ(pin_rect(400, 300, 2, {1000, 500}), (capture::Rect{900, 425, 200, 150}));
  // The width is cut to 32767 and the height is 1 / 0.001 = 1000. Half of each is taken from the
  // pointer at the origin, which gives the negative corner.
  EXPECT_EQ(pin_rect(20000, 1, 1e-3, {0, 0}), (capture::Rect{-16383.5, -500, 32767, 1000}));
  // The other end of the range: 1 / 100 is a hundredth of a point and is raised to 1, so the
  // corner is half a point from the mouse.
  EXPECT_EQ(pin_rect(1, 1, 100, {10, 10}), (capture::Rect{9.5, 9.5, 1, 1}));
}

TEST_F(Handlers, ImageCommandsRefuseBadRequestsBeforeAnythingHappens) {
  const Bytes png = png_of(8, 8);
  struct Case {
    std::string name;
    Call call;
    std::string error;
  };
  std::vector<Case> cases;
  // Three commands with six faults each make 18 cases, all expecting the same texts, so the image
  // commands cannot drift apart in how they refuse.
  for (std::string name : {"pin_image", "recognize_text", "export_image"}) {
    // Only export_image needs a target. It is added so that the scale or the body is the one fault
    // in the request, and the error tested is the intended one.
    const std::string target = name == "export_image" ? R"(,"target":{"kind":"copy"})" : "";
    cases.push_back({name + " ohne Körper", call_of(name), "Bilddaten fehlen"});
    cases.push_back({name + " ohne Parameter", raw_call(name, png, std::nullopt), "Parameter fehlen"});
    // The scale goes into the JSON as text, so "-0.0" arrives as negative zero, which is not
    // greater than 0 and must be refused like plain zero.
    for (std::string scale : {"0", "-2", "-0.0"}) {
      cases.push_back({name + " Maßstab " + scale, raw_call(name, png, R"({"scale":)" + scale + target + "}"),
                       "Ungültiger Maßstab"});
    }
    // A good scale with three bytes that are no image: the request passes the earlier checks and
    // fails in the decoder.
    cases.push_back({name + " kein Bild", raw_call(name, Bytes{1, 2, 3}, R"({"scale":1)" + target + "}"),
                     "Datei ist kein lesbares Bild"});
  }
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(call("editor", std::move(c.call)).error_text(), c.error);
  }
  // JSON has no way to write NaN or infinity, so these two are checked on the function itself.
  EXPECT_FALSE(valid_scale(std::nan("")));
  EXPECT_FALSE(valid_scale(INFINITY));
  EXPECT_TRUE(valid_scale(1e-3));
  // After all the refused calls nothing may be left behind: no stored shot, no clipboard write, no
  // call to a fake module and no window.
  EXPECT_EQ(shots->size(), 0u);
  EXPECT_EQ(clipboard->writes(), 0);
  EXPECT_TRUE(steps.empty());
  EXPECT_TRUE(shell.labels().empty());
}

TEST_F(Handlers, ExportShotToEveryTarget) {
  const std::uint32_t id = store_shot(6, 4, 2);
  // This command's text leaves the id out, unlike the one of shot_png. The check comes before the
  // export, so the clipboard is not written either.
  EXPECT_EQ(call("editor", "export_shot", R"({"id":99,"target":{"kind":"copy"}})").error_text(),
            "Bild ist nicht mehr vorhanden");

  // Copy: encoded at the stored scale.
  EXPECT_TRUE(
      call("editor", "export_shot", fmt::format(R"({{"id":{},"target":{{"kind":"copy"}}}})", id)).json().is_null());
  // Decodes what landed on the clipboard, to see that the scale of the stored shot went into the
  // PNG.
  auto copied = imaging::platform::decode(*clipboard->contents().png);
  ASSERT_TRUE(copied);
  EXPECT_EQ(copied->scale, 2.0);

  // Save: a new file, announced.
  const Answer saved = call("editor", "export_shot", fmt::format(R"({{"id":{},"target":{{"kind":"save"}}}})", id));
  ASSERT_TRUE(saved.json().is_string()) << saved.error_text();
  const fs::path path = saved.json().get<std::string>();
  EXPECT_TRUE(fs::exists(path));
  // The file goes to the folder of the settings, which the fixture did not create beforehand.
  EXPECT_EQ(path.parent_path(), dir.path() / "Bilder");
  // The notification carries the same path as the answer, and it is the only one so far.
  EXPECT_EQ(notifier->posted(), (std::vector<notify::Posted>{{"Gespeichert", path.string()}}));

  // Save as: the path as given; a failure posts nothing.
  const std::string target = (dir.path() / "Bild.png").string();
  // Json(target).dump() quotes and escapes the path, so it can be put into the argument text
  // whatever characters it holds.
  EXPECT_EQ(call("editor", "export_shot",
                 fmt::format(R"({{"id":{},"target":{{"kind":"saveAs","path":{}}}}})", id, Json(target).dump()))
                .json(),
            Json(target));
  EXPECT_TRUE(fs::exists(target));
  // The folder "fehlt" is not there, so the write fails; save-as must report that and not answer
  // the path.
  const std::string missing = (dir.path() / "fehlt" / "Bild.png").string();
  EXPECT_TRUE(call("editor", "export_shot",
                   fmt::format(R"({{"id":{},"target":{{"kind":"saveAs","path":{}}}}})", id, Json(missing).dump()))
                  .error_text()
                  .starts_with("Speichern fehlgeschlagen: "));
  // Still the single notification of the plain save: neither the successful save-as nor the failed
  // one added another.
  EXPECT_EQ(notifier->posted().size(), 1u);
  EXPECT_EQ(call("editor", "export_shot", fmt::format(R"({{"id":{}}})", id)).error_text(),
            "invalid args `target` for command `export_shot`: command export_shot missing required key target");
}

TEST_F(Handlers, ExportImageUsesTheScaleOfItsParameters) {
  // The PNG says 1, the parameters say 2: the copy carries 2.
  EXPECT_TRUE(call("editor", raw_call("export_image", png_of(6, 4, 1), R"({"scale":2,"target":{"kind":"copy"}})"))
                  .json()
                  .is_null());
  // A result of 1 here would mean that the scale written in the file had won over the parameters.
  EXPECT_EQ(imaging::platform::decode(*clipboard->contents().png)->scale, 2.0);

  const Answer saved =
      call("editor", raw_call("export_image", png_of(6, 4), R"({"scale":1,"target":{"kind":"save"}})"));
  ASSERT_TRUE(saved.json().is_string()) << saved.error_text();
  // The plain save announces its file for a sent image as well, just as for a stored shot.
  EXPECT_EQ(notifier->posted().size(), 1u);
  // The same PNG body is saved under a .jpg name here; the test looks at the answered path and
  // that the file exists, not at its format.
  const std::string target = (dir.path() / "Export.jpg").string();
  EXPECT_EQ(call("editor", raw_call("export_image", png_of(6, 4),
                                    R"({"scale":1,"target":{"kind":"saveAs","path":)" + Json(target).dump() + "}}"))
                .json(),
            Json(target));
  EXPECT_TRUE(fs::exists(target));
}

TEST_F(Handlers, RecognizeTextAnswersWhatWasCopied) {
  // recognize_text runs as a task, so this answer comes through the waiting branch of call().
  EXPECT_EQ(call("editor", raw_call("recognize_text", png_of(8, 8), R"({"scale":1})")).json(),
            actions::to_json(actions::Recognized{actions::Found::Text, "Hallo Welt"}));
  // The text of the module must reach the page unchanged, with nothing put before it.
  EXPECT_EQ(call("editor", raw_call("recognize_text", png_of(13, 8), R"({"scale":1})")).error_text(),
            "Texterkennung fehlgeschlagen: kaputt");
}

TEST_F(Handlers, ClipboardFilesAndActions) {
  EXPECT_TRUE(call("editor", "copy_text", R"({"text":"Grüße"})").json().is_null());
  EXPECT_EQ(clipboard->contents().text, "Grüße");

  // Refused before open_file is called, which the step list at the end confirms by having no entry
  // for it.
  EXPECT_EQ(call("editor", "open_images", R"({"paths":[]})").error_text(), "Keine Datei");
  EXPECT_TRUE(call("editor", "open_images", R"({"paths":["/a.png","/b.png"]})").json().is_null());
  EXPECT_EQ(call("editor", "open_images", R"({"paths":["/c.txt"]})").error_text(), "Datei ist kein lesbares Bild");

  EXPECT_TRUE(call("editor", "run_action", R"({"id":"capture-area"})").json().is_null());
  // Ids are compared with their case, so the wrong capitals make an unknown action, and the text
  // repeats the id as sent.
  EXPECT_EQ(call("editor", "run_action", R"({"id":"Capture-Area"})").error_text(), "Unbekannte Aktion Capture-Area");
  // Accounts for all calls above: "/b.png" is missing because only the first path counts, and the
  // unknown action because it never ran. "/c.txt" is there, since its failure came from the module
  // itself.
  EXPECT_EQ(steps, (std::vector<std::string>{"open /a.png", "open /c.txt", "capture-area"}));
}

TEST_F(Handlers, EditCurrentAndCloseWindow) {
  // Without a thumbnail only the editor is shown.
  EXPECT_TRUE(call("editor", "edit_current").json().is_null());
  EXPECT_TRUE(*shell.is_visible("editor"));

  ASSERT_TRUE(shell.create_window("thumbnail", {}));
  // Made visible first; otherwise the check below would pass without the handler hiding anything.
  ASSERT_TRUE(shell.show("thumbnail"));
  EXPECT_TRUE(call("thumbnail", "edit_current").json().is_null());
  EXPECT_FALSE(*shell.is_visible("thumbnail"));

  // The editor is hidden and lives on; a pin is destroyed.
  EXPECT_TRUE(call("editor", "close_window").json().is_null());
  EXPECT_TRUE(shell.has_window("editor"));
  EXPECT_FALSE(*shell.is_visible("editor"));
  // Shows that the dock was updated after the hide: with the editor out of sight the app is back
  // to the Accessory policy.
  EXPECT_EQ(shell.activation_policy(), shell::ActivationPolicy::Accessory);
  ASSERT_TRUE(shell.create_window("pin-3", {}));
  EXPECT_TRUE(call("pin-3", "close_window").json().is_null());
  // The destruction is carried through on the main thread's queue, so it is drained before looking
  // whether the window is gone.
  shell.fake_main_thread().drain();
  EXPECT_FALSE(shell.has_window("pin-3"));
}

TEST_F(Handlers, GetSettingsReportsTheLiveLoginItem) {
  // Store and login item are made to disagree on purpose, as when the user removes the login item
  // in the system's own settings.
  settings::Settings stored = store->get();
  stored.launch_at_login = true;
  ASSERT_TRUE(store->set(stored));
  login_item->set(false);
  EXPECT_EQ(call("settings", "get_settings").json()["launchAtLogin"], false);
  login_item->set(true);
  // Now both agree, so the answer must equal the stored record in every field; the live value is
  // the only thing the handler replaces.
  EXPECT_EQ(call("settings", "get_settings").json(), settings::to_json(stored));
}

// Each row sets what is registered and what fails, then checks the answer, the order of the steps,
// and whether the record was saved. The rows show that equal hot keys skip menu and registration,
// that a failed login item stops everything before the save, and that a failed menu stops the
// registration but leaves the save in place.
TEST_F(Handlers, SetSettingsStepsTable) {
  settings::Hotkeys changed;
  changed.area = "Control+Shift+KeyA";
  struct Case {
    std::string name;
    bool launch_at_login = false;
    settings::Hotkeys hotkeys;
    std::optional<settings::Hotkeys> applied_before;  // what the hot-key module holds
    bool login_fails = false;
    std::optional<std::string> tray_fails;
    // expected
    std::string error;
    // The exact calls in order. Empty means that neither the menu nor the registration was
    // reached.
    std::vector<std::string> steps;
    bool saved = true;
    // How often the login item was asked to change. A refused attempt counts too, so the row where
    // it fails expects 1.
    int login_changes = 0;
  };
  const std::vector<Case> cases = {
      {"gleiche Kürzel", false, {}, settings::Hotkeys{}, false, std::nullopt, "", {}, true, 0},
      {"neue Kürzel", false, changed, settings::Hotkeys{}, false, std::nullopt, "", {"tray", "apply"}, true, 0},
      {"noch nie angemeldet", false, {}, std::nullopt, false, std::nullopt, "", {"tray", "apply"}, true, 0},
      // Stored and sent agree, but the last call failed before it registered them.
      {"gespeichert, nicht angemeldet",
       false,
       changed,
       settings::Hotkeys{},
       false,
       std::nullopt,
       "",
       {"tray", "apply"},
       true,
       0},
      {"Autostart an", true, {}, settings::Hotkeys{}, false, std::nullopt, "", {}, true, 1},
      {"Autostart scheitert",
       true,
       changed,
       settings::Hotkeys{},
       true,
       std::nullopt,
       "Zugriff verweigert",
       {},
       false,
       1},
      {"Statusleiste scheitert",
       false,
       changed,
       settings::Hotkeys{},
       false,
       std::string("Menü kaputt"),
       "Menü kaputt",
       {"tray"},
       true,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    steps.clear();
    applied = c.applied_before;
    tray_error = c.tray_fails;
    // Reset before the failure is set up, so each row starts with the login item off and a row
    // that wants it on has a real change to make.
    login_item->set(false);
    login_item->fail_with(c.login_fails ? std::optional<std::string>("Zugriff verweigert") : std::nullopt);
    // The counter runs on over all rows, so only the difference belongs to this one.
    const int changes_before = login_item->changes();
    settings::Settings previous;
    previous.save_folder = (dir.path() / "Bilder").string();
    // Here the stored record already holds the new hot keys while the older set is registered. A
    // handler that compared with the store would see no change and never register them.
    if (c.name == "gespeichert, nicht angemeldet") previous.hotkeys = changed;
    ASSERT_TRUE(store->set(previous));
    // Read after the previous record was written, so it is the state a refused call must leave
    // untouched.
    const std::string file_before = dornak::testing::read_file(store->path());

    settings::Settings next = previous;
    next.launch_at_login = c.launch_at_login;
    next.hotkeys = c.hotkeys;
    next.always_on_top = true;
    const Answer answer = call("settings", "set_settings", Json{{"settings", settings::to_json(next)}}.dump());
    // An empty text in the table means success. The answer is then an empty array, because
    // apply_failures stays empty in this test.
    if (c.error.empty()) {
      EXPECT_EQ(answer.json(), Json::array()) << answer.error_text();
    } else {
      EXPECT_EQ(answer.error_text(), c.error);
    }
    EXPECT_EQ(steps, c.steps);
    EXPECT_EQ(login_item->changes() - changes_before, c.login_changes);
    // Compares with the record as sent: a saved row must match it, and a refused one must not.
    EXPECT_EQ(store->get() == next, c.saved);
    const std::string file_after = dornak::testing::read_file(store->path());
    // The record in memory alone would not prove this; the file could have been rewritten even
    // though the call failed.
    if (!c.saved) {
      EXPECT_EQ(file_after, file_before);
    }
  }
}

TEST_F(Handlers, SetSettingsFollowsTheEditorAndReportsRefusedHotkeys) {
  ASSERT_TRUE(shell.create_window("editor", {}));
  // A refused accelerator does not make the command fail. Its text comes back in the answer, and
  // the settings are saved all the same.
  apply_failures = {"Control+Shift+KeyA: schon vergeben"};
  settings::Settings next = store->get();
  next.always_on_top = true;
  next.hotkeys.area = "Control+Shift+KeyA";
  // The braces make an array with one element, the same form as the list of failure texts that the
  // handler answers.
  EXPECT_EQ(call("settings", "set_settings", Json{{"settings", settings::to_json(next)}}.dump()).json(),
            (Json{"Control+Shift+KeyA: schon vergeben"}));
  // The flag reached a window that was already open, without it being shown again.
  EXPECT_TRUE(shell.window_options("editor")->always_on_top);
  // A value the settings do not know is refused while the argument is read, so the error carries
  // the argument's prefix and no step is run.
  EXPECT_TRUE(call("settings", "set_settings", R"({"settings":{"saveFormat":"gif"}})")
                  .error_text()
                  .starts_with("invalid args `settings` for command `set_settings`: "));
}

TEST_F(Handlers, AFailedSaveSaysSoAndKeepsTheStoredRecord) {
  const settings::Settings stored = store->get();
  // Writes the record once, so that a file exists whose content can be compared afterwards.
  ASSERT_TRUE(store->set(stored));
  const std::string file_before = dornak::testing::read_file(store->path());
  settings::Settings next = stored;
  next.save_format = settings::SaveFormat::Png;
  {
    // The block limits the fault to this one call; it ends before the file is read again below.
    whole_file::testing::WriteFault full_disk(8);
    // The file system's text is kept and put behind the handler's own, so the page can show both
    // what failed and why.
    EXPECT_EQ(call("settings", "set_settings", Json{{"settings", settings::to_json(next)}}.dump()).error_text(),
              "Einstellungen nicht gespeichert: No space left on device (os error 28)");
  }
  // File and memory must stay together: when the write fails, the record in memory keeps its old
  // value too.
  EXPECT_EQ(store->get(), stored);
  EXPECT_EQ(dornak::testing::read_file(store->path()), file_before);
}

TEST_F(Handlers, HotkeysPermissionFolderAndRestart) {
  EXPECT_TRUE(call("settings", "suspend_hotkeys").json().is_null());
  apply_failures = {"F13: unbekannt"};
  EXPECT_EQ(call("settings", "resume_hotkeys").json(), (Json{"F13: unbekannt"}));
  // Nothing was registered in this test before, so the set can only have come from the stored
  // settings.
  EXPECT_EQ(applied, store->get().hotkeys);
  // Resuming goes straight to the registration, with no "tray" step, because the hot keys shown in
  // the menu did not change.
  EXPECT_EQ(steps, (std::vector<std::string>{"suspend", "apply"}));

  EXPECT_EQ(call("permission", "screen_access").json(), Json("granted"));
  permissions->set_granted(false);
  EXPECT_EQ(call("permission", "screen_access").json(), Json("denied"));
  EXPECT_TRUE(call("permission", "open_screen_access_settings").json().is_null());

  // The folder a save goes to: the setting's.
  EXPECT_EQ(call("editor", "save_folder").json(), Json((dir.path() / "Bilder").string()));
  // No folder chosen yet, which stands for a picker closed without a choice: the answer is null
  // and not an error.
  EXPECT_EQ(call("settings", "choose_save_folder").json(), Json(nullptr));
  chosen_folder = "/home/anna/Bilder";
  EXPECT_EQ(call("settings", "choose_save_folder").json(), Json("/home/anna/Bilder"));

  // The fake's restart returns with success, so this reaches the branch that gives the page no
  // answer at all.
  EXPECT_EQ(call("settings", "restart_app").kind(), Answer::Kind::None);
  EXPECT_EQ(shell.restarts(), 1);
  // With a restart that fails, the app lives on, and the page must get the system's text instead
  // of silence.
  shell.fail_restart_with("execv: No such file or directory");
  EXPECT_EQ(call("settings", "restart_app").error_text(), "execv: No such file or directory");
}

}  // namespace
}  // namespace dornak::handlers
