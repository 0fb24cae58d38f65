// The built-in commands' arguments as every shell reads them, played through the fake shell:
// what a page's faulty call is answered, and what a sound one asks of the calling window.
#include "shell/builtins.h"

#include <gtest/gtest.h>

#include "shell/fake_shell.h"

namespace dornak::shell {
namespace {

// The answer as text: the JSON value, or "error: " and the text.
std::string invoke(FakeShell& shell, const std::string& label, const std::string& name, std::string_view args = "{}") {
  Call call;
  call.name = name;
  // Arguments that don't parse fail the test at once, but the call is still made with the payload
  // a new `Call` has.
  auto parsed = json::parse(args);
  EXPECT_TRUE(parsed) << args;
  if (parsed) call.payload = *parsed;
  // Stays empty when the command has not answered by the time `call` returns. The text "(no
  // answer)" then matches none of the expected answers, so a late answer fails the comparison.
  auto answer = shell.call(label, std::move(call));
  if (!answer) return "(no answer)";
  // A JSON string keeps its quotes here, so a page value such as "error: x" can't be mistaken for
  // a refusal, whose text has none.
  return answer->is_error() ? "error: " + answer->error_text() : json::write_compact(answer->json());
}

// Adds the window `pin-1` to the caller's shell and hands the same shell back. The tests below
// compare against these numbers and this title, so a change here changes their expected answers.
FakeShell& with_pin(FakeShell& shell) {
  WindowOptions options;
  options.size = {300, 200};
  options.position = geometry::Point{40, 50};
  options.title = "Pin";
  EXPECT_TRUE(shell.create_window("pin-1", options));
  return shell;
}

TEST(Builtins, SetSizeTakesFiniteSizesFromOneToAHundredThousand) {
  FakeShell shell;
  with_pin(shell);
  // A member that is missing or not a number is read as 0 and so falls below the smallest size of
  // 1; an array as payload has neither member and gives 0 × 0. The refusal names both sides as
  // they were read, even if just one is at fault.
  const struct {
    std::string_view args;
    std::string answer;
  } cases[] = {
      {R"({"width": 333, "height": 222.4})", "null"},
      {R"({"width": -5, "height": 10})", "error: Ungültige Fenstergröße -5 × 10"},
      {R"({"width": 0.5, "height": 10})", "error: Ungültige Fenstergröße 0.5 × 10"},
      {R"({"width": 100001, "height": 10})", "error: Ungültige Fenstergröße 100001 × 10"},
      {R"({"width": "wide"})", "error: Ungültige Fenstergröße 0 × 0"},
      {R"({"height": 10})", "error: Ungültige Fenstergröße 0 × 10"},
      {R"([1, 2])", "error: Ungültige Fenstergröße 0 × 0"},
  };
  // All cases act on the same window and the sound one comes first, so a faulty one that still
  // took effect would show in the size read afterwards.
  for (const auto& c : cases) EXPECT_EQ(invoke(shell, "pin-1", "plugin:window|set_size", c.args), c.answer) << c.args;
  // Only the sound call changed the window, to whole points.
  EXPECT_EQ(shell.window("pin-1")->options.size, (geometry::Size{333, 222}));
}

TEST(Builtins, TheWindowActedOnIsTheCallingOne) {
  FakeShell shell;
  with_pin(shell);
  ASSERT_TRUE(shell.create_window("pin-2", {}));
  // The `label` among the arguments is ignored: the 10 × 10 goes to `pin-2`, which calls, and
  // `pin-1` keeps its 300 × 200.
  EXPECT_EQ(invoke(shell, "pin-2", "plugin:window|set_size", R"({"width": 10, "height": 10, "label": "pin-1"})"),
            "null");
  EXPECT_EQ(shell.window("pin-1")->options.size, (geometry::Size{300, 200}));
  EXPECT_EQ(shell.window("pin-2")->options.size, (geometry::Size{10, 10}));
  // A window gone while its page still calls.
  ASSERT_TRUE(shell.destroy("pin-2"));
  EXPECT_EQ(invoke(shell, "pin-2", "plugin:window|is_visible"), "error: Kein Fenster mit der Bezeichnung `pin-2`");
}

TEST(Builtins, ClickThroughWantsABoolean) {
  FakeShell shell;
  with_pin(shell);
  // Nothing is converted to a boolean: a missing value, the number 1 and the text "true" get the
  // same refusal.
  for (std::string_view args : {R"({})", R"({"ignore": 1})", R"({"ignore": "true"})"}) {
    EXPECT_EQ(invoke(shell, "pin-1", "plugin:window|set_ignore_cursor_events", args),
              "error: " + std::string(kBadIgnoreText))
        << args;
  }
  EXPECT_EQ(invoke(shell, "pin-1", "plugin:window|set_ignore_cursor_events", R"({"ignore": true})"), "null");
  EXPECT_TRUE(shell.window("pin-1")->click_through);
}

TEST(Builtins, DraggingOnlyWhileAButtonIsHeld) {
  FakeShell shell;
  with_pin(shell);
  EXPECT_EQ(invoke(shell, "pin-1", "plugin:window|start_dragging"), "error: " + std::string(kNoButtonText));
  shell.hold_button(true);
  EXPECT_EQ(invoke(shell, "pin-1", "plugin:window|start_dragging"), "null");
  // Two calls but one drag: the one refused before the button was held is not counted.
  EXPECT_EQ(shell.window("pin-1")->drags, 1);
}

TEST(Builtins, EventNamesAreLettersDigitsAndFourMarks) {
  FakeShell shell;
  with_pin(shell);
  // A name that is missing or not a string is read as empty and refused as such. The case holding
  // `')` needs the raw-string delimiter `j`, since its text contains the `)"` that would end a
  // plain raw string.
  const struct {
    std::string_view args;
    std::string answer;
  } cases[] = {
      {R"({"event": "page-note/a:b_1"})", "null"},
      {R"({"event": "bad name!"})", "error: Ungültiger Ereignisname `bad name!`"},
      {R"({"event": ""})", "error: Ungültiger Ereignisname ``"},
      {R"j({"event": "x')"})j", "error: Ungültiger Ereignisname `x')`"},
      {R"({"event": 7})", "error: Ungültiger Ereignisname ``"},
      {R"({})", "error: Ungültiger Ereignisname ``"},
  };
  for (const auto& c : cases) EXPECT_EQ(invoke(shell, "pin-1", "plugin:event|emit", c.args), c.answer) << c.args;
  ASSERT_EQ(shell.emitted().size(), 1u);
  EXPECT_EQ(shell.emitted()[0].event, "page-note/a:b_1");

  EXPECT_EQ(invoke(shell, "pin-1", "plugin:event|listen", R"({"event": "a"})"), "1");
  EXPECT_EQ(invoke(shell, "pin-1", "plugin:event|listen", R"({"event": "a b"})"),
            "error: Ungültiger Ereignisname `a b`");
  // Listener numbers count up from 1, and the refused name in between used none up: "a" got 1, "b"
  // gets 2.
  EXPECT_EQ(invoke(shell, "pin-1", "plugin:event|listen", R"({"event": "b"})"), "2");
  // The target of emit_to: a label, or an object with one.
  EXPECT_EQ(invoke(shell, "pin-1", "plugin:event|emit_to", R"({"event": "a", "target": "editor", "payload": 3})"),
            "null");
  EXPECT_EQ(invoke(shell, "pin-1", "plugin:event|emit_to", R"({"event": "a", "target": {"label": "settings"}})"),
            "null");
  // A target that is neither a string nor an object is read as the empty label and refused. The
  // two labels before it were accepted although this test creates no window for them.
  EXPECT_EQ(invoke(shell, "pin-1", "plugin:event|emit_to", R"({"event": "a", "target": 5})"),
            "error: Kein Fenster mit der Bezeichnung ``");
  const auto emitted = shell.emitted();
  // One event from the table and two from `emit_to`; refused calls leave nothing here, so the
  // indices below follow the order of the accepted ones.
  ASSERT_EQ(emitted.size(), 3u);
  EXPECT_EQ(emitted[1].target, "editor");
  EXPECT_EQ(emitted[1].payload, json::Json(3));
  EXPECT_EQ(emitted[2].target, "settings");
}

// Plays the user at the dialog: it notes the options and calls `done` before returning, which is
// why `invoke` has the answer in hand at once.
class RecordingDialogs final : public DialogProvider {
 public:
  void save(const FileDialogOptions& options, std::function<void(std::optional<std::string>)> done) override {
    seen.push_back(options);
    done(answer);
  }
  void open(const FileDialogOptions& options, std::function<void(std::vector<std::string>)> done) override {
    seen.push_back(options);
    // Gives two paths even when `multiple` was not asked for, so the tests can see that the
    // built-in itself cuts the answer down to one.
    done(answer ? std::vector<std::string>{*answer, *answer + ".2"} : std::vector<std::string>{});
  }
  std::vector<FileDialogOptions> seen;
  // Empty stands for a dialog closed without a choice: `save` passes on no path, `open` an empty
  // list.
  std::optional<std::string> answer;
};

TEST(Builtins, DialogOptionsAndAnswers) {
  FakeShell shell;
  ASSERT_TRUE(shell.create_window("editor", {}));
  auto dialogs = std::make_shared<RecordingDialogs>();
  shell.set_dialogs(dialogs);
  dialogs->answer = "/tmp/gewählt.png";
  EXPECT_EQ(invoke(shell, "editor", "plugin:dialog|save",
                   R"({"options": {"title": "Sichern", "defaultPath": "Dornak.png",
                       "filters": [{"name": "Bild", "extensions": ["png", "", 4, "jpg"]}, 3, {"extensions": "png"}]}})"),
            "\"/tmp/gewählt.png\"");
  dialogs->answer.reset();
  // Options of the wrong type are dropped, not refused: the 7 leaves no default path and "yes"
  // leaves `multiple` false. The null comes from the answer reset above.
  EXPECT_EQ(invoke(shell, "editor", "plugin:dialog|save", R"({"options": {"defaultPath": 7, "multiple": "yes"}})"),
            "null");
  dialogs->answer = "/tmp/a";
  EXPECT_EQ(invoke(shell, "editor", "plugin:dialog|open", R"({"options": {"multiple": true}})"),
            R"(["/tmp/a","/tmp/a.2"])");
  // Without `multiple` the page gets the first path as a plain string, not a list of one.
  EXPECT_EQ(invoke(shell, "editor", "plugin:dialog|open", R"({"options": {"directory": true}})"), "\"/tmp/a\"");
  EXPECT_EQ(invoke(shell, "editor", "plugin:dialog|open"), "\"/tmp/a\"");

  ASSERT_EQ(dialogs->seen.size(), 5u);
  FileDialogOptions first;
  first.title = "Sichern";
  first.default_path = "Dornak.png";
  // From the filters sent, the empty extension and the 4 fall out of the first, and the bare 3 is
  // skipped whole. The last stays, with an empty name and no extensions, as its "png" is not a
  // list.
  first.filters = {{"Bild", {"png", "jpg"}}, {"", {}}};
  // The parent is the calling window's label; the page's arguments never mentioned it.
  first.parent = "editor";
  EXPECT_EQ(dialogs->seen[0], first);
  EXPECT_EQ(dialogs->seen[1].default_path, std::nullopt);
  EXPECT_FALSE(dialogs->seen[1].multiple);
  EXPECT_TRUE(dialogs->seen[2].multiple);
  EXPECT_TRUE(dialogs->seen[3].directory);
  EXPECT_EQ(dialogs->seen[4], (FileDialogOptions{.parent = "editor"}));
}

TEST(Builtins, QueriesReportTheCallingWindow) {
  FakeShell shell;
  with_pin(shell);
  // Answers are compared as compact text, so the order of the members counts too: `width` before
  // `height`, `x` before `y`.
  EXPECT_EQ(invoke(shell, "pin-1", "plugin:window|inner_size"), R"({"width":300,"height":200})");
  EXPECT_EQ(invoke(shell, "pin-1", "plugin:window|outer_position"), R"({"x":40,"y":50})");
  EXPECT_EQ(invoke(shell, "pin-1", "plugin:window|is_visible"), "true");
  EXPECT_EQ(invoke(shell, "pin-1", "plugin:window|title"), "\"Pin\"");
  EXPECT_EQ(invoke(shell, "pin-1", "plugin:app|shell_version"), "\"0.0.0\"");
}

}  // namespace
}  // namespace dornak::shell
