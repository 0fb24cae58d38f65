// Routing of the pages' calls: built-in commands under the access rules, then the dispatcher.
#include "shell/router.h"

#include <gtest/gtest.h>

#include "shell/builtins.h"
#include "shell/fake_shell.h"

namespace dornak::shell {
namespace {

// Drives page calls through the router, once behind FakeShell and once directly, and checks who
// may call what and which error text comes back. The helper here flattens an answer into one
// string: compact JSON for a value, "error: " plus the text for a failure, and a fixed marker if
// none came. The two routing tests compare such strings with tables of label, command and expected
// result. The last test leaves routing aside and follows one FakeShell window from creation
// through a vetoed close to its destruction.
std::string answer_text(FakeShell& shell, const std::string& label, const std::string& name) {
  Call call;
  call.name = name;
  auto answer = shell.call(label, call);
  if (!answer) return "(no answer)";
  return answer->is_error() ? "error: " + answer->error_text() : json::write_compact(answer->json());
}

TEST(Router, BuiltinsFollowTheAccessRules) {
  FakeShell shell;
  // Echoes the calling window, so the expected value also proves that the shell filled in the
  // label: the helper never sets call.window.
  shell.define_builtin("plugin:window|set_size",
                       [](const Call& call, const Responder& respond) { respond(Answer::value(call.window)); });
  shell.set_command_handler([](Call call, Responder respond) {
    // Returning false without responding leaves the answer to the router, which then reports "not
    // found". Responding here as well would answer the call twice.
    if (call.name != "current_shot") return false;
    respond(Answer::null());
    return true;
  });
  // Values are expected as JSON text, so a string carries its quotes: pin-12 becomes "\"pin-12\"".
  // The version row repeats the configured version and has to change along with it.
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
      {"main", "plugin:app|version", "error: Command plugin:app|version not allowed by ACL"},
      // The program's own commands are not subject to the rules.
      {"main", "current_shot", "null"},
      {"main", "nothing", "error: Command nothing not found"},
  };
  for (const auto& c : cases) EXPECT_EQ(answer_text(shell, c.label, c.name), c.expected) << c.label << " " << c.name;
}

// Every window label of the program and one outside the patterns, against the commands the
// pages call and the ones the rules refuse.
TEST(Router, AccessTableOfWindowsAndBuiltins) {
  Router router;
  for (std::string_view name : kShellBuiltins) {
    // The router's constructor already defines the name, version and identifier commands. Those
    // keep their real handlers, and only the remaining names get a stub.
    if (!router.defines(name)) {
      router.define_builtin(std::string(name),
                            [](const Call&, const Responder& respond) { respond(Answer::value("ran")); });
    }
  }
  router.set_command_handler([](Call call, Responder respond) {
    if (call.name != "get_settings") return false;
    respond(Answer::value("core"));
    return true;
  });
  auto outcome = [&](const std::string& label, const std::string& name) {
    Call call;
    call.name = name;
    call.window = label;
    // Filled in by the responder during route, which works because these handlers answer before
    // they return. An answer that came later would leave the marker in place and outlive the
    // captured reference.
    std::string out = "(no answer)";
    router.route(std::move(call), [&](Answer a) {
      if (!a.is_error()) {
        out = "allowed";
      } else if (a.error_text() == "Command " + name + " not allowed by ACL") {
        out = "acl";
      } else if (a.error_text() == "Command " + name + " not found") {
        out = "not found";
      } else {
        out = a.error_text();
      }
    });
    return out;
  };
  const std::vector<std::string> ours{"editor",          "overlay-1", "permission", "pin-12", "recording-bar",
                                      "recording-frame", "settings",  "thumbnail",  "welcome"};
  // "acl" for plugin:nothing|at_all shows that the refusal comes before the lookup: nobody defines
  // that command, yet the answer does not say so. The "not found" rows with a plugin name are the
  // reverse, permitted by the rules but without a handler.
  const std::vector<std::pair<std::string, std::string>> table{
      {"plugin:window|start_dragging", "allowed"},
      {"plugin:window|set_size", "allowed"},
      {"plugin:window|set_ignore_cursor_events", "allowed"},
      {"plugin:dialog|save", "allowed"},
      {"plugin:dialog|open", "allowed"},
      {"plugin:app|version", "allowed"},
      {"plugin:event|listen", "allowed"},
      {"plugin:window|scale_factor", "allowed"},
      {"plugin:window|is_focused", "allowed"},
      {"plugin:window|set_position", "acl"},
      {"plugin:window|close", "acl"},
      {"plugin:window|hide", "acl"},
      {"plugin:window|set_focus", "acl"},
      {"plugin:dialog|message", "acl"},
      {"plugin:global-shortcut|register", "acl"},
      {"plugin:updater|check", "acl"},
      {"plugin:log|log", "acl"},
      {"plugin:nothing|at_all", "acl"},
      // allowed, but no page calls them
      {"plugin:menu|new", "not found"},
      {"plugin:tray|set_title", "not found"},
      {"plugin:path|join", "not found"},
      {"plugin:app|bundle_type", "not found"},
      // the program's own commands are not subject to the rules
      {"get_settings", "allowed"},
      {"no_such_command", "not found"},
  };
  // Each label is checked against the same table, so the rules must treat all nine windows alike
  // for these commands.
  for (const std::string& label : ours) {
    for (const auto& [name, expected] : table) EXPECT_EQ(outcome(label, name), expected) << label << " " << name;
  }
  // Near misses of real labels: "pin" lacks the number, "editor-2" has one too many, and the empty
  // label matches nothing. They are refused every built-in, while get_settings still gets through
  // because it bypasses the rules.
  for (const std::string& label : {std::string("main"), std::string("pin"), std::string("editor-2"), std::string("")}) {
    for (std::string_view name : kShellBuiltins)
      EXPECT_EQ(outcome(label, std::string(name)), "acl") << label << " " << name;
    EXPECT_EQ(outcome(label, "get_settings"), "allowed");
  }
}

TEST(FakeShell, WindowsByLabelWithVetoedClose) {
  FakeShell shell;
  WindowOptions options;
  options.hidden = true;
  options.query = "tab=hotkeys";
  ASSERT_TRUE(shell.create_window("settings", options));
  EXPECT_EQ(shell.create_window("settings", {}).error(), "Ein Fenster mit der Bezeichnung `settings` gibt es bereits");
  // WindowOptions compares member by member, so this covers the query and the defaults too, and
  // shows that the failed second creation changed nothing.
  EXPECT_EQ(shell.window_options("settings"), options);
  EXPECT_EQ(*shell.is_visible("settings"), false);
  // Captured by reference, so flipping it later changes what the installed handler does.
  bool veto = true;
  std::vector<WindowEventKind> seen;
  shell.on_window_event([&](WindowEvent& event) {
    seen.push_back(event.kind);
    // The event arrives by reference, which is how the veto gets back to the shell.
    if (event.kind == WindowEventKind::CloseRequested) event.prevent_close = veto;
  });
  // A vetoed close still counts as success, so only has_window tells whether the window is gone.
  ASSERT_TRUE(shell.close("settings"));
  EXPECT_TRUE(shell.has_window("settings"));
  veto = false;
  ASSERT_TRUE(shell.close("settings"));
  EXPECT_FALSE(shell.has_window("settings"));
  // Two close requests but one Destroyed: the first request was vetoed and ended there. Creating
  // the hidden window added no event, though the handler was installed only afterwards.
  EXPECT_EQ(seen, (std::vector<WindowEventKind>{WindowEventKind::CloseRequested, WindowEventKind::CloseRequested,
                                                WindowEventKind::Destroyed}));
  EXPECT_EQ(shell.show("settings").error(), "Kein Fenster mit der Bezeichnung `settings`");
}

}  // namespace
}  // namespace dornak::shell
