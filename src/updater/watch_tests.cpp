// The update watch's schedule and the background check's log lines and announcements.
#include "updater/watch.h"

#include <gtest/gtest.h>

#include "core/log.h"
#include "updater/updates.h"

namespace dornak::updater {
namespace {

using namespace std::chrono_literals;

// Connects a host to real update state, a fake notifier and a log sink that collects messages, so
// that a test can compare exactly what was logged and what was posted. Each test gets a fresh
// fixture and therefore starts with nothing announced.
class BackgroundCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state_ = std::make_shared<ManagedState>();
    state_->manage(std::make_shared<Updates>());
    // The host receives a plain pointer, so `state_` has to keep the state alive for as long as
    // the host is used.
    host_.state = state_.get();
    host_.notifier = notifier_;
    logging::set_sink([this](const logging::Record& r) { log_.emplace_back(r.message); });
  }
  // The sink captures `this`, so it must be removed before the fixture is destroyed; otherwise a
  // later log line would reach a dead object.
  void TearDown() override { logging::set_sink(nullptr); }

  std::shared_ptr<ManagedState> state_;
  Host host_;
  std::shared_ptr<notify::FakeNotifier> notifier_ = std::make_shared<notify::FakeNotifier>();
  std::vector<std::string> log_;
};

TEST_F(BackgroundCheckTest, AnnouncesEachNewVersionOnce) {
  using Outcome = Result<std::optional<UpdateInfo>>;
  const Outcome v = std::optional<UpdateInfo>(UpdateInfo{"0.5.0"});
  const Outcome w = std::optional<UpdateInfo>(UpdateInfo{"0.6.0-beta.1"});
  const Outcome none = std::optional<UpdateInfo>();
  const Outcome failed = fail("Der Update-Server ist nicht erreichbar. Bitte die Internetverbindung prüfen.");

  // The first 0.5.0 is announced and its repeat is not. The failure and the empty result leave the
  // remembered version alone, so the third 0.5.0 stays silent too. 0.6.0-beta.1 replaces it and is
  // announced, after which 0.5.0 differs again and is posted a second time.
  for (const auto* outcome : {&v, &v, &failed, &none, &v, &w, &v}) report_outcome(host_, *outcome);

  // Every outcome leaves a log line, seven in all, although only three of them post a
  // notification.
  EXPECT_EQ(log_, (std::vector<std::string>{
                      "Neue Version 0.5.0 gefunden",
                      "Neue Version 0.5.0 gefunden",
                      "Update-Suche ohne Ergebnis: Der Update-Server ist nicht erreichbar. Bitte die "
                      "Internetverbindung prüfen.",
                      "Dornak ist auf dem neuesten Stand",
                      "Neue Version 0.5.0 gefunden",
                      "Neue Version 0.6.0-beta.1 gefunden",
                      "Neue Version 0.5.0 gefunden",
                  }));
  const std::string title = "Update für Dornak";
  EXPECT_EQ(notifier_->posted(),
            (std::vector<notify::Posted>{
                {title, "Version 0.5.0 ist verfügbar. Öffne das Menü und wähle „Update installieren“."},
                {title, "Version 0.6.0-beta.1 ist verfügbar. Öffne das Menü und wähle „Update installieren“."},
                {title, "Version 0.5.0 ist verfügbar. Öffne das Menü und wähle „Update installieren“."},
            }));
  // The remembered version is the one posted last, not the highest one seen.
  EXPECT_EQ(state_->try_get<Updates>()->announced().version, "0.5.0");
}

TEST(UpdateWatch, WaitsThenChecksDailyWhileTheSettingIsOn) {
  // The setting as each cycle reads it; the schedule as the thread sleeps it.
  const std::vector<bool> setting = {false, true, true, false, true};
  std::size_t cycle = 0;
  std::vector<std::string> trace;
  Host host;
  // Each read moves on to the next setting, so `cycle` counts the cycles begun so far.
  host.auto_update_check = [&] {
    trace.push_back("read");
    return setting[cycle++];
  };
  watch_loop(
      host,
      [&](std::chrono::seconds wait) {
        trace.push_back("sleep " + std::to_string(wait.count()));
        // Ends the loop once all five settings are used, before a sixth read could run past the
        // vector. The wait is recorded first, so the trace closes with a "sleep 86400" that no
        // read follows.
        return cycle < setting.size();
      },
      [&] { trace.push_back("check"); });
  // The first and fourth cycles find the setting off: they read it and wait a day but do not
  // check. A cycle that is off therefore neither ends the loop nor shortens the wait. The 20
  // seconds occur only once, before the first read.
  EXPECT_EQ(trace,
            (std::vector<std::string>{"sleep 20", "read", "sleep 86400", "read", "check", "sleep 86400", "read",
                                      "check", "sleep 86400", "read", "sleep 86400", "read", "check", "sleep 86400"}));
}

}  // namespace
}  // namespace dornak::updater
