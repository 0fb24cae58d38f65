// The update check against a real HTTPS server on 127.0.0.1: what is found, what is remembered,
// the menu rebuild, and every refusal with the text the user reads.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "commands/dispatcher.h"
#include "core/log.h"
#include "shell/fake_shell.h"
#include "updater/check.h"
#include "updater/commands.h"
#include "updater/https_test_server.h"
#include "updater/service.h"
#include "updater/updates.h"

namespace dornak::updater {
namespace {

using dornak::testing::HttpsTestServer;

constexpr std::string_view kNoRelease =
    "Der Update-Server hat keine Versionsinformation geliefert. Bitte später erneut versuchen.";
constexpr std::string_view kUnreachable =
    "Der Update-Server ist nicht erreichbar. Bitte die Internetverbindung prüfen.";
// Stands in front of a reason that is passed on; the two texts above are whole messages and are
// shown without it.
const std::string kLead = "Die Update-Suche ist fehlgeschlagen: ";

// Doubled braces are literal ones in fmt; the three placeholders take the version, the platform
// and the version again. manifest("0.5.0") thus names `dornak-0.5.0.tar.gz` under
// `linux-x86_64-app`. The tests compare that address as text.
std::string manifest(std::string_view version, std::string_view platform = "linux-x86_64-app") {
  return fmt::format(R"({{"version":"{}","notes":"Neu","pub_date":"2026-03-01T12:00:00Z","platforms":{{
      "{}":{{"url":"https://127.0.0.1/dornak-{}.tar.gz","signature":"c2lnbmF0dXJl"}}}}}})",
                     version, platform, version);
}

class UpdateCheck : public ::testing::Test {
 protected:
  // One server serves the whole suite, so a document put under a path stays there for later tests.
  // A test that expects a certain manifest has to put it first.
  static void SetUpTestSuite() { server_ = new HttpsTestServer(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    state_ = std::make_shared<ManagedState>();
    updates_ = std::make_shared<Updates>();
    // The fixture and the state hold the same Updates object, so the tests read through `updates_`
    // what check() stored. `host_.state` is a bare pointer: `state_` must outlive the host and its
    // copies.
    state_->manage(updates_);
    host_.state = state_.get();
    host_.config.endpoints = {server_->url("latest.json")};
    host_.http.ca_file = server_->ca_file();
    host_.http.connect_timeout = std::chrono::milliseconds(2000);
    host_.http.low_speed_bytes = 1000;  // a manifest of a few hundred bytes comes in one piece
    // A stalled transfer ends after about one second by this limit. The timeout of 5 s for the
    // whole request lies above the 4 s bound in the refusal test, so a stall ended just by that
    // timeout would fail there.
    host_.http.low_speed_time = std::chrono::seconds(1);
    host_.http.manifest_timeout = std::chrono::milliseconds(5000);
    host_.http.max_manifest_bytes = 4096;
    // The installed folder is derived from this path: `/opt/Dornak/dornak` gives the install path
    // `/opt/Dornak`.
    host_.program_path = [] { return Result<std::filesystem::path, std::error_code>("/opt/Dornak/dornak"); };
    host_.rebuild_menu = [this]() -> Result<void> {
      std::lock_guard lock(mutex_);
      // Records the version that Updates holds at the moment of the call. A rebuild ahead of
      // set_found would put the earlier version or "none" in the list. The lock is there because a
      // check run as a task may call this on another thread.
      menu_versions_.push_back(updates_->found_version().value_or("none"));
      return {};
    };
  }

  // Plants an earlier find, so that a test can tell an entry that was cleared from one that was
  // left alone.
  void remember(std::string version) {
    AvailableUpdate u;
    u.version = std::move(version);
    updates_->set_found(std::move(u));
  }

  std::vector<std::string> menu_versions() {
    std::lock_guard lock(mutex_);
    return menu_versions_;
  }

  static HttpsTestServer* server_;
  std::shared_ptr<ManagedState> state_;
  std::shared_ptr<Updates> updates_;
  Host host_;
  std::mutex mutex_;
  std::vector<std::string> menu_versions_;
};

HttpsTestServer* UpdateCheck::server_ = nullptr;

TEST_F(UpdateCheck, FindsANewerVersionAndRemembersIt) {
  server_->put("latest.json", manifest("0.5.0"));
  auto result = check_for_update(host_);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(json::write_compact(*result), R"({"version":"0.5.0"})");

  auto found = updates_->found();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->version, "0.5.0");
  EXPECT_EQ(found->current_version, "0.4.0");
  EXPECT_EQ(found->target, "linux");
  EXPECT_EQ(found->download_url, "https://127.0.0.1/dornak-0.5.0.tar.gz");
  EXPECT_EQ(found->signature, "c2lnbmF0dXJl");
  EXPECT_EQ(found->notes, "Neu");
  EXPECT_EQ(found->install_path, "/opt/Dornak");
  EXPECT_EQ(found->manifest["platforms"]["linux-x86_64-app"]["signature"], "c2lnbmF0dXJl");
  EXPECT_EQ(menu_versions(), std::vector<std::string>{"0.5.0"});  // rebuilt after remembering
  EXPECT_EQ(json::write_compact(available_update(host_)), R"({"version":"0.5.0"})");

  // The request asked for JSON and named the updater.
  const auto requests = server_->requests();
  // back() on an empty list is undefined, so this has to stop the test first.
  ASSERT_FALSE(requests.empty());
  EXPECT_NE(requests.back().find(R"("Accept": "application/json")"), std::string::npos) << requests.back();
  EXPECT_NE(requests.back().find(R"("User-Agent": "dornak-updater/0.4.0")"), std::string::npos) << requests.back();

  // A later release replaces it; the second platform key serves too, and a leading v is dropped.
  server_->put("latest.json", manifest("v0.6.0-beta.1+7", "linux-x86_64"));
  result = check_for_update(host_);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(json::write_compact(*result), R"({"version":"0.6.0-beta.1+7"})");
  EXPECT_EQ(updates_->found_version(), "0.6.0-beta.1+7");
}

TEST_F(UpdateCheck, TheRunningVersionIsCurrent) {
  // Equal, lower, and a pre-release of the running version: by semantic versioning 0.4.0-rc.1
  // comes before 0.4.0. Each round plants 0.9.0 first, so a null answer has to clear the old entry
  // and not just leave it.
  for (std::string_view version : {"0.4.0", "0.3.9", "0.4.0-rc.1"}) {
    remember("0.9.0");
    // No entry for this platform does not matter when the release is no update.
    server_->put("latest.json", manifest(version, "linux-aarch64"));
    auto result = check_for_update(host_);
    ASSERT_TRUE(result) << version << ": " << result.error();
    EXPECT_EQ(json::write_compact(*result), "null") << version;
    EXPECT_FALSE(updates_->found()) << version;
  }
  EXPECT_EQ(menu_versions(), (std::vector<std::string>{"none", "none", "none"}));
  EXPECT_EQ(json::write_compact(available_update(host_)), "null");

  // 204: no update, and nothing read.
  remember("0.9.0");
  host_.config.endpoints = {server_->url("status/204")};
  auto result = check_for_update(host_);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(json::write_compact(*result), "null");
  EXPECT_FALSE(updates_->found());
}

TEST_F(UpdateCheck, RefusalsLeaveTheRememberedUpdateAndTheMenu) {
  struct Case {
    std::string name;
    std::string path;  // on the server; "" serves `body` as latest.json
    std::string body;
    std::string message;  // what the user reads
  };
  // A reason found in the manifest follows kLead; an unreachable server or a bad status gives a
  // whole message. A `platforms` object decides alone once it is there: the empty map is refused
  // although a flat `url` stands beside it. For the http redirect, substr(5) cuts `https` off the
  // address and `http` is put in front. `big/5000` exceeds the 4096 bytes set in SetUp, which the
  // text gives as 4 KiB. `-refused` is no server path but a mark that the loop turns into an
  // address on port 1.
  const Case cases[] = {
      {"no version", "", R"({"notes":"x","url":"https://r.test/a","signature":"s"})",
       kLead + "missing field `version`"},
      {"bad version", "", R"({"version":"0.5","url":"https://r.test/a","signature":"s"})",
       kLead + "unexpected end of input while parsing minor version number"},
      {"flat without url", "", R"({"version":"0.5.0","signature":"s"})",
       kLead + "the `url` field was not set on the updater response"},
      {"flat without signature", "", R"({"version":"0.5.0","url":"https://r.test/a"})",
       kLead + "the `signature` field was not set on the updater response"},
      {"no platform key", "", manifest("0.5.0", "linux-aarch64"),
       kLead + R"(None of the fallback platforms `["linux-x86_64-app", "linux-x86_64"]` were found in the )"
               "response `platforms` object"},
      {"empty map beside a flat url", "", R"({"version":"0.5.0","platforms":{},"url":"https://r.test/a",
          "signature":"s"})",
       kLead + R"(None of the fallback platforms `["linux-x86_64-app", "linux-x86_64"]` were found in the )"
               "response `platforms` object"},
      {"404", "status/404", "", std::string(kNoRelease)},
      {"500", "status/500", "", std::string(kNoRelease)},
      {"not JSON", "html", "", std::string(kUnreachable)},
      // The server answered: what it did is said, not that it could not be reached.
      {"redirect to http", "redirect-http/latest.json", manifest("0.5.0"),
       kLead + "Der Update-Server leitet auf eine Adresse ohne HTTPS um: http" + server_->url("latest.json").substr(5)},
      {"endless redirects", "redirect-loop/0", "",
       kLead + "Der Update-Server leitet ohne Ende weiter (mehr als 10 Weiterleitungen)"},
      {"stalls before answering", "stall", "", std::string(kUnreachable)},
      {"stalls in the body", "stall-body/latest.json", manifest("0.5.0"), std::string(kUnreachable)},
      {"over the size limit", "big/5000", "",
       kLead + "Die Antwort des Update-Servers ist größer als 4 KiB und keine Versionsinformation"},
      {"connection refused", "-refused", "", std::string(kUnreachable)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    remember("0.9.0");
    // Written without the lock: check() runs on this thread here, so no rebuild can happen at the
    // same time.
    menu_versions_.clear();
    if (!c.body.empty()) server_->put("latest.json", c.body);
    if (c.path == "-refused") {
      host_.config.endpoints = {"https://127.0.0.1:1/latest.json"};
    } else {
      host_.config.endpoints = {server_->url(c.path.empty() ? "latest.json" : c.path)};
    }
    const auto started = std::chrono::steady_clock::now();
    auto result = check(host_);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.message);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
    // check() returns the error before it reaches set_found and refresh_tray, so the planted 0.9.0
    // survives and the list stays empty.
    EXPECT_EQ(updates_->found_version(), "0.9.0");
    EXPECT_TRUE(menu_versions().empty());
  }
}

TEST_F(UpdateCheck, ARedirectToHttpsIsFollowed) {
  server_->put("latest.json", manifest("0.5.0"));
  host_.config.endpoints = {server_->url("redirect/latest.json")};
  auto result = check(host_);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ((*result)->version, "0.5.0");
}

TEST_F(UpdateCheck, CertificatesAreChecked) {
  server_->put("latest.json", manifest("0.5.0"));
  {
    SCOPED_TRACE("a certificate for another host");
    // Its own authority is trusted below, so the name in the certificate is the one thing that
    // does not fit the address.
    HttpsTestServer wrong_host(HttpsTestServer::Options{"wrong.example"});
    wrong_host.put("latest.json", manifest("0.5.0"));
    Host host = host_;
    host.config.endpoints = {wrong_host.url("latest.json")};
    host.http.ca_file = wrong_host.ca_file();
    auto result = check(host);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), kUnreachable);
  }
  {
    SCOPED_TRACE("an authority the system does not trust");
    Host host = host_;
    // The same server as in the other tests, but without its authority file: the system's own list
    // decides.
    host.http.ca_file.reset();
    auto result = check(host);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), kUnreachable);
  }
  // Both copies of the host share the state with `host_`, so a find by either would show here.
  EXPECT_FALSE(updates_->found());
}

TEST_F(UpdateCheck, SeveralEndpointsInOrder) {
  server_->put("latest.json", manifest("0.5.0"));
  server_->put("refused.json", R"({"version":"0.5.0","signature":"s"})");
  std::vector<std::string> errors;
  logging::set_sink([&](const logging::Record& r) {
    if (r.level == logging::Level::Error) errors.emplace_back(r.message);
  });

  // An unreachable endpoint is passed over for a later one that gives a release.
  host_.config.endpoints = {"https://127.0.0.1:1/latest.json", server_->url("latest.json")};
  auto found = check(host_);
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ((*found)->version, "0.5.0");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "failed to check for updates: error sending request for url (https://127.0.0.1:1/latest.json)");

  // A refused manifest is what is reported when the next endpoint only answers 404.
  errors.clear();
  // Both failures are logged in order, but the answer names the first: a reason found in a
  // manifest outranks the later 404, which by itself would read kNoRelease.
  host_.config.endpoints = {server_->url("refused.json"), server_->url("status/404")};
  auto refused = check(host_);
  logging::set_sink(nullptr);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kLead + "the `url` field was not set on the updater response");
  EXPECT_EQ(errors, (std::vector<std::string>{
                        "failed to deserialize update response: the `url` field was not set on the updater response",
                        "update endpoint did not respond with a successful status code"}));
}

TEST_F(UpdateCheck, BuildingTheUpdaterFails) {
  remember("0.9.0");
  // Copies keep the pointer to the same state and the same rebuild_menu, so the two checks at the
  // end cover all three failures.
  Host no_endpoint = host_;
  no_endpoint.config.endpoints.clear();
  auto result = check(no_endpoint);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), kLead + "Updater does not have any endpoints set.");

  Host no_program = host_;
  no_program.program_path = [] {
    return Result<std::filesystem::path, std::error_code>(tl::unexpect,
                                                          std::make_error_code(std::errc::no_such_file_or_directory));
  };
  result = check(no_program);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), kLead + "No such file or directory (os error 2)");

  Host bad_endpoint = host_;
  bad_endpoint.config.endpoints = {"https://127.0.0.1:99999/latest.json"};
  result = check(bad_endpoint);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), kLead + "invalid port number");

  EXPECT_EQ(updates_->found_version(), "0.9.0");
  EXPECT_TRUE(menu_versions().empty());
}

TEST_F(UpdateCheck, AFailedMenuRebuildIsLoggedAndTheAnswerStands) {
  server_->put("latest.json", manifest("0.5.0"));
  host_.rebuild_menu = []() -> Result<void> { return fail("Kein Hauptthread"); };
  std::vector<std::string> warnings;
  logging::set_sink([&](const logging::Record& r) {
    if (r.level == logging::Level::Warn) warnings.emplace_back(std::string(r.target) + " " + std::string(r.message));
  });
  auto result = check(host_);
  // The sink refers to the local `warnings`, so it is taken out before an assertion can leave the
  // test early.
  logging::set_sink(nullptr);
  ASSERT_TRUE(result) << result.error();
  // The find is remembered before the rebuild is tried, so a failed rebuild costs neither the
  // record nor the answer.
  EXPECT_EQ((*result)->version, "0.5.0");
  EXPECT_EQ(updates_->found_version(), "0.5.0");
  EXPECT_EQ(warnings, std::vector<std::string>{"tarnwick_lib::updater Menü nicht aktualisiert: Kein Hauptthread"});
}

TEST_F(UpdateCheck, CommandsAnswerThroughTheDispatcher) {
  shell::FakeShell fake;
  commands::Dispatcher dispatcher{shell::App(fake)};
  fake.set_command_handler(dispatcher.as_command_handler());
  // The commands get a copy of the host that still points to `state_`, not to the state of the
  // fake shell.
  ASSERT_TRUE(define_check_commands(dispatcher, std::make_shared<Host>(host_)));
  // Makes one call and waits for its answer. A command that answers at once returns it directly;
  // otherwise the loop drains the main thread's queue for up to 1000 * 5 ms = 5 s. A new answer is
  // recognised by the growing count, so the count is taken before the call.
  auto call = [&](std::string name) {
    commands::Call c;
    c.name = std::move(name);
    c.payload = *json::parse("{}");
    const std::size_t before = fake.answers().size();
    if (auto answer = fake.call("settings", std::move(c))) return *answer;
    for (int i = 0; i < 1000 && fake.answers().size() == before; ++i) {
      fake.fake_main_thread().drain();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // EXPECT and not ASSERT: the latter contains a bare `return`, which cannot stand in a lambda
    // that returns a value.
    EXPECT_GT(fake.answers().size(), before);
    return fake.answers().back();
  };

  EXPECT_EQ(call("available_update").json(), nullptr);
  server_->put("latest.json", manifest("0.5.0"));
  auto found = call("check_for_update");
  ASSERT_FALSE(found.is_error()) << found.error_text();
  EXPECT_EQ(json::write_compact(found.json()), R"({"version":"0.5.0"})");
  EXPECT_EQ(json::write_compact(call("available_update").json()), R"({"version":"0.5.0"})");

  server_->put("latest.json", "{}");
  auto refused = call("check_for_update");
  ASSERT_TRUE(refused.is_error());
  EXPECT_EQ(refused.error_text(), kLead + "missing field `version`");
  EXPECT_EQ(json::write_compact(call("available_update").json()), R"({"version":"0.5.0"})");
}

TEST(UpdateService, AssemblyRegistersTheStateWithTheBuildsConfiguration) {
  shell::FakeShell fake;
  auto host = assemble(fake);
  ASSERT_TRUE(host) << host.error();
  // Compares addresses: the host must point to the very state in which Updates is registered,
  // because updates_of looks it up there and would otherwise find nothing.
  EXPECT_EQ((*host)->state, &fake.state());
  EXPECT_TRUE(fake.state().has<Updates>());
  EXPECT_EQ((*host)->config.endpoints, builtin_config()->endpoints);
  EXPECT_EQ(json::write_compact(available_update(**host)), "null");
}

}  // namespace
}  // namespace dornak::updater
