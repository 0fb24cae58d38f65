// Routing of the pages' calls: built-in commands under the access rules, then the dispatcher.
#include "shell/router.h"

#include <gtest/gtest.h>

#include "shell/fake_shell.h"

namespace dornak::shell {
namespace {

std::string answer_text(FakeShell& shell, const std::string& label, const std::string& name) {
  commands::Call call;
  call.name = name;
  auto answer = shell.call(label, call);
  if (!answer) return "(no answer)";
  return answer->is_error() ? "error: " + answer->error_text() : json::write_compact(answer->json());
}

TEST(Router, BuiltinsFollowTheAccessRules) {
  FakeShell shell;
  shell.define_builtin("plugin:window|set_size", [](const commands::Call& call, const commands::Responder& respond) {
    respond(commands::Answer::value(call.window));
  });
  shell.set_command_handler([](commands::Call call, commands::Responder respond) {
    if (call.name != "current_shot") return false;
    respond(commands::Answer::null());
    return true;
  });
  const struct {
    std::string label, name, expected;
  } cases[] = {
      {"pin-12", "plugin:window|set_size", "\"pin-12\""},
      {"editor", "plugin:window|set_size", "\"editor\""},
      {"recording-frame", "plugin:app|version", "\"0.4.0\""},
      {"welcome", "plugin:app|name", "\"Dornak\""},
      {"editor", "plugin:window|close", "error: Command plugin:window|close not allowed by ACL"},
      {"pin-3", "plugin:window|set_position", "error: Command plugin:window|set_position not allowed by ACL"},
      {"editor", "plugin:dialog|message", "error: Command plugin:dialog|message not allowed by ACL"},
      {"editor", "plugin:dialog|save", "error: Command plugin:dialog|save not found"},  // until dialogs define it
      {"main", "plugin:app|version", "error: Command plugin:app|version not allowed by ACL"},
      // The program's own commands are not subject to the rules.
      {"main", "current_shot", "null"},
      {"main", "nothing", "error: Command nothing not found"},
  };
  for (const auto& c : cases) EXPECT_EQ(answer_text(shell, c.label, c.name), c.expected) << c.label << " " << c.name;
}

TEST(FakeShell, WindowsByLabelWithVetoedClose) {
  FakeShell shell;
  WindowOptions options;
  options.hidden = true;
  options.query = "tab=hotkeys";
  ASSERT_TRUE(shell.create_window("settings", options));
  EXPECT_EQ(shell.create_window("settings", {}).error(), "Ein Fenster mit der Bezeichnung `settings` gibt es bereits");
  EXPECT_EQ(shell.window_options("settings"), options);
  EXPECT_EQ(*shell.is_visible("settings"), false);
  bool veto = true;
  std::vector<WindowEventKind> seen;
  shell.on_window_event([&](WindowEvent& event) {
    seen.push_back(event.kind);
    if (event.kind == WindowEventKind::CloseRequested) event.prevent_close = veto;
  });
  ASSERT_TRUE(shell.close("settings"));
  EXPECT_TRUE(shell.has_window("settings"));
  veto = false;
  ASSERT_TRUE(shell.close("settings"));
  EXPECT_FALSE(shell.has_window("settings"));
  EXPECT_EQ(seen, (std::vector<WindowEventKind>{WindowEventKind::CloseRequested, WindowEventKind::CloseRequested,
                                                WindowEventKind::Destroyed}));
  EXPECT_EQ(shell.show("settings").error(), "Kein Fenster mit der Bezeichnung `settings`");
}

}  // namespace
}  // namespace dornak::shell
