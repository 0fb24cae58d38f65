// The dispatcher: its names, the stubs, main-thread and task commands, and the answers.
#include "commands/dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "shell/fake_shell.h"

namespace dornak::commands {
namespace {

// Sends calls through a FakeShell into a real Dispatcher and checks the answers that come back. A
// main-thread command has its answer when fake.call returns, while a task's answer waits in the
// fake main thread's queue until wait_for_answer drains it. The arguments given to this helper
// must be valid JSON, since the parse result is dereferenced unchecked.
Call call_of(std::string name, std::string_view args = "{}") {
  Call call;
  call.name = std::move(name);
  call.payload = *json::parse(args);
  return call;
}

class DispatcherTest : public ::testing::Test {
 protected:
  DispatcherTest() : dispatcher(shell::App(fake)) { fake.set_command_handler(dispatcher.as_command_handler()); }

  // Drains the fake main thread until the task's answer arrived.
  Answer wait_for_answer(std::size_t count) {
    // At most 500 rounds with a 2 ms pause, so a lost answer fails the test after about a second
    // instead of hanging it. The count is the total since the fixture was built, not the number of
    // new answers.
    for (int i = 0; i < 500 && fake.answers().size() < count; ++i) {
      fake.fake_main_thread().drain();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(fake.answers().size(), count);
    return fake.answers().back();
  }

  // Must be declared before the dispatcher: members are built in this order, and the dispatcher's
  // App is made from the fake.
  shell::FakeShell fake;
  Dispatcher dispatcher;
};

TEST_F(DispatcherTest, UnknownNamesAreNotHandled) {
  // Lookup is by exact text, so a different case, a trailing space and an empty name all miss.
  for (std::string name : {"Shot_png", "shot_png ", "nothing", ""}) {
    auto answer = fake.call("editor", call_of(name));
    ASSERT_TRUE(answer);
    // This text is not the dispatcher's: dispatch returns false without calling respond, and the
    // shell side supplies the answer.
    EXPECT_EQ(answer->error_text(), "Command " + name + " not found");
  }
}

TEST_F(DispatcherTest, EveryNameAnswersNotBuiltUntilDefined) {
  std::size_t tasks = 0;
  for (const CommandName& command : kCommands) {
    EXPECT_TRUE(dispatcher.is_stub(command.name));
    // Taken before the call, because a main-thread command adds its answer during the call. The
    // wait then finds before + 1 reached and does not sleep.
    const std::size_t before = fake.answers().size();
    fake.call("editor", call_of(std::string(command.name)));
    Answer answer = wait_for_answer(before + 1);
    EXPECT_EQ(answer.error_text(),
              "Der Befehl " + std::string(command.name) + " ist in dieser Version noch nicht eingebaut");
    if (command.runs == Runs::Task) ++tasks;
  }
  // Pins how many commands run as tasks, so moving one to another thread in kCommands has to be
  // matched here.
  EXPECT_EQ(tasks, 5u);
}

TEST_F(DispatcherTest, DefineChecksNameAndThread) {
  auto null_handler = [](const Call&, shell::App&) { return Answer::null(); };
  EXPECT_EQ(dispatcher.define({"no_such", Runs::MainThread, null_handler}).error(), "Unbekannter Befehl no_such");
  // The name exists but runs as a task, so the thread check refuses it. The error names the thread
  // from the table, not the one asked for.
  EXPECT_EQ(dispatcher.define({"check_for_update", Runs::MainThread, null_handler}).error(),
            "Befehl check_for_update läuft als Aufgabe");
  EXPECT_TRUE(dispatcher.define({"available_update", Runs::MainThread, null_handler}));
  EXPECT_FALSE(dispatcher.is_stub("available_update"));
  EXPECT_EQ(fake.call("editor", call_of("available_update"))->json(), json::Json(nullptr));
}

TEST_F(DispatcherTest, MainThreadHandlerTakesArgumentsAndSeesTheCallingWindow) {
  // Counts the calls that got past the argument check. The second call's -1 does not fit a u32, so
  // its handler returns early and the count stays at 1.
  int runs = 0;
  ASSERT_TRUE(dispatcher.define({"shot_info", Runs::MainThread, [&](const Call& call, shell::App&) {
                                   auto id = argument(call, "id", json::read_u32);
                                   if (!id) return Answer::error(id.error());
                                   ++runs;
                                   return Answer::value({{"id", *id}, {"window", call.window}});
                                 }}));
  Call spoofed = call_of("shot_info", R"({"id":4})");
  spoofed.window = "settings";  // whatever arrives here, the shell puts the caller's label in
  auto answer = fake.call("pin-4", spoofed);
  EXPECT_EQ(json::write_compact(answer->json()), R"({"id":4,"window":"pin-4"})");
  EXPECT_EQ(fake.call("pin-4", call_of("shot_info", R"({"id":-1})"))->error_text(),
            "invalid args `id` for command `shot_info`: invalid value: integer `-1`, expected u32");
  EXPECT_EQ(runs, 1);
}

TEST_F(DispatcherTest, TaskRunsOffTheMainThreadAndAnswersOnIt) {
  // Starts as true, so the last check fails if the handler never ran, and not only if it ran on
  // the main thread.
  std::atomic<bool> ran_on_main{true};
  ASSERT_TRUE(dispatcher.define({"screen_access", Runs::Task, [&](const Call&, shell::App& app) {
                                   ran_on_main = app.main_thread().is_current();
                                   return Answer::value("granted");
                                 }}));
  const std::size_t before = fake.answers().size();
  // No answer can be there yet: the task only posts it, and nothing drains the queue before
  // wait_for_answer.
  EXPECT_FALSE(fake.call("permission", call_of("screen_access")));  // not answered before it returns
  Answer answer = wait_for_answer(before + 1);
  EXPECT_EQ(answer.json(), json::Json("granted"));
  EXPECT_FALSE(ran_on_main);
}

TEST_F(DispatcherTest, ThrowingHandlerStillAnswers) {
  ASSERT_TRUE(dispatcher.define(
      {"copy_text", Runs::MainThread, [](const Call&, shell::App&) -> Answer { throw std::runtime_error("kaputt"); }}));
  EXPECT_EQ(fake.call("editor", call_of("copy_text"))->error_text(), "Interner Fehler im Befehl copy_text: kaputt");
}

}  // namespace
}  // namespace dornak::commands
