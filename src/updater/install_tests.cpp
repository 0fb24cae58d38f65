// The installation against the test HTTPS server and real folders: progress per piece, the
// download's failures with their texts, one installation at a time, and the restart.
#include "updater/install.h"

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <atomic>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "core/log.h"
#include "updater/config.h"
#include "updater/https_test_server.h"
#include "updater/test_support.h"
#include "updater/updates.h"

namespace dornak::updater {
namespace {

namespace fs = std::filesystem;
namespace t = testing;

// Bytes that do not compress, so that the archive arrives in several pieces.
std::string noise(std::size_t size) {
  std::string s(size, '\0');
  // The fixed non-zero start gives the same bytes on every run. A start of zero would stay zero
  // under the shifts and XORs below, and the result would compress to almost nothing.
  std::uint32_t x = 2463534242U;
  for (auto& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x & 0xFF);
  }
  return s;
}

// Fixture with one key pair and one server for the suite, and a fresh installation folder, state
// and host for each test. remember() copies signature_, max_download_ and install_ into the stored
// update, so a test changes these members first and calls remember() afterwards.
class InstallTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    keys_ = new t::ScratchDir();
    // The key is made inside the keys_ folder, so the folder has to exist first. TearDownTestSuite
    // deletes in the reverse order.
    key_ = new t::KeyPair(t::make_key(keys_->path(), "release"));
    server_ = new dornak::testing::HttpsTestServer();
  }
  static void TearDownTestSuite() {
    delete server_;
    delete key_;
    delete keys_;
  }

  void SetUp() override {
    // The download's working folder goes to the system's temporary folder: point it into the scratch folder.
    tmp_ = dir_.path() / "tmp";
    // The folder must exist before install() runs: temp_directory_path reports an error when
    // TMPDIR names no existing folder, and the download would fail in DownloadFile::create.
    fs::create_directories(tmp_);
    // Copied into a string because the setenv below may invalidate the pointer from getenv. Empty
    // stands for "was not set", and TearDown then removes the variable again.
    old_tmpdir_ = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    setenv("TMPDIR", tmp_.c_str(), 1);
    install_ = dir_.path() / "opt" / "Dornak";
    t::write_file(install_ / kInstallMarkerFile, "");
    // The program file holds nothing but its version, so installed() tells by reading it which
    // version is in place: 0.4.0 before an update, 0.4.1 after it.
    t::write_file(install_ / "dornak", "0.4.0");
    archive_ = t::make_tar_gz({{"Dornak/"},
                               {"Dornak/" + std::string(kInstallMarkerFile), ""},
                               {"Dornak/dornak", "0.4.1", 0755},
                               {"Dornak/payload", noise(300000)}});
    // The server outlives the single test, so its copy is written anew each time. This also
    // replaces the altered archive that RefusesAndKeepsTheInstalledVersion leaves there.
    t::write_file(server_->root() / "Dornak.tar.gz", archive_);
    // Signs the file as it lies in the server's folder, so it has to follow the write above. The
    // version in the signed text is the one remember() gives the update, which matters because it
    // also turns require_signed_version on.
    signature_ = t::sign(*key_, server_->root() / "Dornak.tar.gz", "timestamp:1\tversion:0.4.1");

    state_ = std::make_shared<ManagedState>();
    state_->manage(std::make_shared<Updates>());
    // Host gets a plain pointer; state_ keeps the object alive and, being declared before host_,
    // is destroyed after it.
    host_.state = state_.get();
    // Reads install_ at the time of the call, so a test may move the installation after SetUp.
    // install() uses only the file name, here "dornak".
    host_.program_path = [this]() -> Result<fs::path, std::error_code> { return install_ / "dornak"; };
    // The event is recorded before the failure is returned, so events_ also counts reports that
    // could not be delivered. The lock is needed because OneInstallationAtATime runs install() on
    // a second thread while the test reads events_.
    host_.emit = [this](std::string_view event, const json::Json& payload) -> Result<void> {
      std::lock_guard lock(mutex_);
      events_.push_back(std::string(event) + " " + json::write_compact(payload));
      if (emit_fails_) return fail("Fenster geschlossen");
      return {};
    };
    // Returning an error lets install() come back to the test. A completed installation therefore
    // shows as the restart-failed text with this message in it, and restarts_ counts how often
    // that point was reached.
    host_.restart = [this]() -> Result<void> {
      restarts_++;
      return fail("im Test kein Neustart");
    };
    // Shares mutex_ with emit without a deadlock: download() logs the failed report only after
    // emit has returned and released the lock.
    logging::set_sink([this](const logging::Record& r) {
      std::lock_guard lock(mutex_);
      log_.emplace_back(r.message);
    });
  }
  void TearDown() override {
    // The sink captures this fixture, so it is taken out before the fixture is destroyed.
    logging::set_sink(nullptr);
    if (old_tmpdir_.empty()) {
      unsetenv("TMPDIR");
    } else {
      setenv("TMPDIR", old_tmpdir_.c_str(), 1);
    }
    // Checked after every test of the fixture, so failed, refused and completed installations
    // alike must leave the temporary folder empty.
    EXPECT_TRUE(fs::is_empty(tmp_)) << "working folders left behind";
  }

  // Serves `entries` signed as the release 0.4.1 under `name`.
  void publish(const std::string& name, const std::vector<t::TarEntry>& entries) {
    // Replaces signature_ with the one for this archive; call remember() afterwards, or the update
    // keeps the signature of the default archive.
    t::write_file(server_->root() / name, t::make_tar_gz(entries));
    signature_ = t::sign(*key_, server_->root() / name, "timestamp:1\tversion:0.4.1");
  }

  void remember(const std::string& path, std::optional<std::chrono::milliseconds> timeout = std::nullopt) {
    AvailableUpdate update;
    update.current_version = "0.4.0";
    update.version = "0.4.1";
    update.target = "linux";
    update.download_url = server_->url(path);
    update.signature = signature_;
    // download() leaves the request's certificate checks on, so the test server is accepted only
    // through its own authority named here.
    update.http.ca_file = server_->ca_file();
    update.http.max_download_bytes = max_download_;
    update.timeout = timeout;
    update.install_path = install_;
    update.context.config.pubkey = key_->pubkey_base64();
    update.context.config.require_signed_version = true;
    state_->try_get<Updates>()->set_found(update);
  }

  std::string installed() { return t::read_file(install_ / "dornak"); }

  static inline t::ScratchDir* keys_;
  static inline t::KeyPair* key_;
  static inline dornak::testing::HttpsTestServer* server_;  // one for the suite: making its authority takes seconds
  t::ScratchDir dir_;
  fs::path tmp_;
  std::string old_tmpdir_;
  // 512 << 20 is 536870912 bytes (512 MiB), far above the default archive; tests of the limit
  // lower it before remember().
  std::uint64_t max_download_ = std::uint64_t{512} << 20;
  fs::path install_;
  std::string archive_;
  std::string signature_;
  std::shared_ptr<ManagedState> state_;
  Host host_;
  std::mutex mutex_;
  std::vector<std::string> events_;
  std::vector<std::string> log_;
  bool emit_fails_ = false;
  int restarts_ = 0;
};

TEST_F(InstallTest, ReportsEachPieceVerifiesReplacesAndRestarts) {
  remember("/Dornak.tar.gz");
  EXPECT_EQ(install(host_), "Das Update ist installiert, aber Dornak konnte nicht neu starten: im Test kein Neustart");
  EXPECT_EQ(restarts_, 1);
  EXPECT_EQ(installed(), "0.4.1");
  ASSERT_GE(events_.size(), 2U) << "the archive arrives in several pieces";
  const std::string total = std::to_string(archive_.size());
  EXPECT_EQ(events_.back(), "update-progress {\"downloaded\":" + total + ",\"total\":" + total + "}");
  // The total is the same from the first event on, because on_head stores the announced length
  // before any piece reaches on_chunk.
  for (const auto& e : events_) EXPECT_TRUE(e.ends_with(",\"total\":" + total + "}")) << e;
  // The request asked for the archive as bytes.
  ASSERT_FALSE(server_->requests().empty());
  EXPECT_NE(server_->requests().back().find("\"Accept\": \"application/octet-stream\""), std::string::npos);
  // The remembered update stays, so that a failed installation can be retried.
  EXPECT_TRUE(state_->try_get<Updates>()->found());
}

TEST_F(InstallTest, WithoutALengthEveryReportHasNoTotal) {
  emit_fails_ = true;  // a window that cannot be told does not stop the download
  remember("/no-length/Dornak.tar.gz");
  install(host_);
  EXPECT_EQ(installed(), "0.4.1");
  ASSERT_FALSE(events_.empty());
  EXPECT_EQ(events_.back(), "update-progress {\"downloaded\":" + std::to_string(archive_.size()) + ",\"total\":null}");
  std::size_t warnings = 0;
  // The comparison adds 1 for each matching line. One failed report logs one warning, so the count
  // has to equal the number of events.
  for (const auto& l : log_) warnings += l == "Fortschritt nicht gemeldet: Fenster geschlossen";
  EXPECT_EQ(warnings, events_.size());
}

TEST_F(InstallTest, AContentLengthThatIsNoNumberCountsAsNone) {
  // "12a" is turned down because parsing stops at the "a" before the end, "-" because it holds no
  // digits. Were "12" taken as the length, the full archive would count as broken off.
  for (const std::string value : {"12a", "-"}) {
    SCOPED_TRACE(value);
    // Puts the old version back: the first round has installed 0.4.1, and without this the second
    // round would pass even if it installed nothing.
    t::write_file(install_ / "dornak", "0.4.0");
    events_.clear();
    remember("/bad-length/" + value + "/Dornak.tar.gz");
    install(host_);
    EXPECT_EQ(installed(), "0.4.1");
    ASSERT_FALSE(events_.empty());
    EXPECT_EQ(events_.back(),
              "update-progress {\"downloaded\":" + std::to_string(archive_.size()) + ",\"total\":null}");
  }
}

TEST_F(InstallTest, ABodyWithoutEndIsRefusedAtTheLimit) {
  // 4 << 20 is 4194304 bytes, which too_large_text shifts back to the 4 in the message.
  max_download_ = 4 << 20;
  remember("/endless");
  EXPECT_EQ(install(host_),
            "Das Update konnte nicht installiert werden: Der Download ist größer als 4 MiB und wird nicht angenommen");
  EXPECT_EQ(installed(), "0.4.0");
  // An announced length beyond the limit is refused before the body is read.
  max_download_ = 1024;
  events_.clear();
  remember("/Dornak.tar.gz");
  // The message counts whole MiB, so 1024 >> 20 gives 0. No event may appear, since on_head
  // refuses before on_chunk can report.
  EXPECT_EQ(install(host_),
            "Das Update konnte nicht installiert werden: Der Download ist größer als 0 MiB und wird nicht angenommen");
  EXPECT_TRUE(events_.empty());
}

TEST_F(InstallTest, ASignedReleaseWithoutTheProgramLeavesTheInstallation) {
  publish("NoProgram.tar.gz", {{"Dornak/"}, {"Dornak/" + std::string(kInstallMarkerFile), ""}, {"Dornak/README", "x"}});
  remember("/NoProgram.tar.gz");
  // Download and signature both succeed here, so the refusal comes from replace_bundle, which is
  // given the program name "dornak".
  EXPECT_EQ(install(host_),
            "Das Update konnte nicht installiert werden: Das Archiv enthält das Programm dornak nicht "
            "als ausführbare Datei; die installierte Version bleibt");
  EXPECT_EQ(installed(), "0.4.0");
  EXPECT_EQ(restarts_, 0);
}

TEST_F(InstallTest, AFullDiskLeavesTheInstallationByteForByte) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  // The installation on a file system of 2 MiB, the release holding 3 MiB that do not compress.
  const fs::path small = dir_.path() / "small";
  fs::create_directories(small);
  ASSERT_EQ(t::run({"mount", "-t", "tmpfs", "-o", "size=2m", "tmpfs", small.string()}), 0);
  // Unmounts when the test body ends, also after a failed assertion, so that the mount is gone
  // before the fixture removes its scratch folder. It is created only once the mount has
  // succeeded.
  struct Unmount {
    fs::path p;
    ~Unmount() { t::run({"umount", "-l", p.string()}); }
  } unmount{small};
  // Moved before remember(), which copies the path. The download still goes to tmp_, outside the
  // small file system, so it is the unpacking that runs out of space.
  install_ = small / "Dornak";
  t::write_file(install_ / kInstallMarkerFile, "");
  t::write_file(install_ / "dornak", "0.4.0");
  publish("Big.tar.gz", {{"Dornak/"},
                         {"Dornak/" + std::string(kInstallMarkerFile), ""},
                         {"Dornak/dornak", "0.4.1" + noise(3 << 20), 0755}});
  remember("/Big.tar.gz");
  const std::string result = install(host_);
  EXPECT_TRUE(result.starts_with("Das Update konnte nicht installiert werden: ")) << result;
  EXPECT_EQ(restarts_, 0);
  EXPECT_EQ(installed(), "0.4.0");
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(small)) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"Dornak"}) << "working folders left on the small file system";
}

TEST_F(InstallTest, RefusesAndKeepsTheInstalledVersion) {
  // The server and its request list are shared by the suite, so the test compares counts instead
  // of expecting an empty list.
  const auto requests_before = server_->requests().size();
  EXPECT_EQ(install(host_), "Es liegt kein Update vor. Bitte zuerst nach Updates suchen.");
  EXPECT_EQ(server_->requests().size(), requests_before);

  struct Case {
    const char* path;
    const char* text;
    // Whether pieces were reported before the failure: a 404 ends in on_head, while a truncated
    // body has already delivered some.
    bool reports;
  };
  const Case cases[] = {
      {"/status/404",
       "Das Update konnte nicht installiert werden: `Download request failed with status: 404 Not Found`", false},
      {"/truncate/Dornak.tar.gz", "Das Update konnte nicht installiert werden: error decoding response body", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    events_.clear();
    remember(c.path);
    EXPECT_EQ(install(host_), c.text);
    EXPECT_EQ(installed(), "0.4.0");
    EXPECT_EQ(!events_.empty(), c.reports);  // a failed status sends no report
  }
  EXPECT_EQ(restarts_, 0);

  // A release whose archive is not the signed one: nothing is written.
  t::write_file(server_->root() / "Dornak.tar.gz", archive_ + "tampered");
  // signature_ still belongs to the archive from SetUp, so the longer file downloads completely
  // and then fails verification, before replace_bundle is called.
  remember("/Dornak.tar.gz");
  EXPECT_EQ(install(host_), "Das Update konnte nicht installiert werden: The signature verification failed");
  EXPECT_EQ(installed(), "0.4.0");
}

TEST_F(InstallTest, NotWhileARecordingIsPreparedOrRuns) {
  remember("/Dornak.tar.gz");
  bool recording = true;
  host_.recording_active = [&recording] { return recording; };
  const auto requests_before = server_->requests().size();
  EXPECT_EQ(install(host_),
            "Während einer Bildschirmaufnahme wird kein Update installiert. Bitte die Aufnahme zuerst beenden.");
  EXPECT_EQ(server_->requests().size(), requests_before) << "nothing is downloaded";
  EXPECT_TRUE(events_.empty());
  EXPECT_EQ(restarts_, 0);
  EXPECT_EQ(installed(), "0.4.0");
  EXPECT_TRUE(state_->try_get<Updates>()->found()) << "the update stays for later";

  // Once the recording has ended the same update installs.
  recording = false;
  install(host_);
  EXPECT_EQ(installed(), "0.4.1");
  EXPECT_EQ(restarts_, 1);
}

TEST_F(InstallTest, ADrippingServerIsCutOffAtATimeFittedToTheSize) {
  // One byte every half second stays above the low-speed limit; 300 KB take 300 s at 1 KiB/s.
  remember("/drip/Dornak.tar.gz");
  auto found = *state_->try_get<Updates>()->found();
  found.http.download_base_time = std::chrono::seconds(1);
  // At 1 MiB/s the roughly 300 KB archive adds 0 whole seconds by integer division, so the base
  // time of 1 s is all that is allowed, and the message says 1 s.
  found.http.download_floor_rate = 1 << 20;
  state_->try_get<Updates>()->set_found(found);
  const auto begun = std::chrono::steady_clock::now();
  EXPECT_EQ(install(host_),
            "Das Update konnte nicht installiert werden: Der Download ist nach 1 s nicht fertig und wird abgebrochen");
  // go_on is asked about once a second, so the cut can come somewhat after the allowed second; 4 s
  // leaves room for that and is still far below the full drip.
  EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(4));
  EXPECT_EQ(installed(), "0.4.0");
  // TearDown: nothing of the download is left in the temporary folder.
}

TEST_F(InstallTest, AKilledDownloadLeavesNothingBehind) {
  remember("/drip/Dornak.tar.gz");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    install(host_);
    // _exit ends the child without running the test framework's teardown or the static destructors
    // a second time.
    _exit(0);
  }
  // Killed while the download runs, as the system kills a program that takes too long to end.
  auto dripping = [] {
    const auto requests = server_->requests();
    return !requests.empty() && requests.back().find("/drip/") != std::string::npos;
  };
  // Waits at most 200 × 20 ms, 4 s, for the child's request to reach the server.
  for (int i = 0; i < 200 && !dripping(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  // True only if the signal ended the child. Had install() returned first, the child would have
  // left through _exit(0) and the test would prove nothing.
  EXPECT_TRUE(WIFSIGNALED(status));
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(tmp_)) left.push_back(e.path().filename().string());
  // SIGKILL runs no destructors, so this rests on the unnamed file, which the kernel frees with
  // its last descriptor. The named fallback folder would remain, so tmp_ must lie on a file system
  // that supports O_TMPFILE.
  EXPECT_EQ(left, std::vector<std::string>{});
}

TEST_F(InstallTest, OneInstallationAtATime) {
  // The time-out ends the stalled transfer after 1.5 s; the second call below has to fall within
  // that time.
  remember("/stall-body/Dornak.tar.gz", std::chrono::milliseconds(1500));
  auto first = std::async(std::launch::async, [this] { return install(host_); });
  // Wait until the first one has received its first piece.
  for (int i = 0; i < 500; ++i) {
    {
      std::lock_guard lock(mutex_);
      // An event proves that the first call holds the installing flag, because install() takes it
      // before the download starts.
      if (!events_.empty()) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(install(host_), "Ein Update wird bereits installiert. Bitte warten, bis es abgeschlossen ist.");
  // get() waits until the first call has returned, and with it the guard has cleared the flag for
  // the next attempt.
  EXPECT_EQ(first.get(), "Das Update konnte nicht installiert werden: error decoding response body");  // timed out
  EXPECT_EQ(installed(), "0.4.0");
  // Once the first has ended, a new attempt runs.
  remember("/Dornak.tar.gz");
  install(host_);
  EXPECT_EQ(installed(), "0.4.1");
}

TEST(DownloadStatus, NamesTheReason) {
  EXPECT_EQ(download_status_message(404), "Download request failed with status: 404 Not Found");
  EXPECT_EQ(download_status_message(503), "Download request failed with status: 503 Service Unavailable");
  // 599 here and 306 below have no entry in reason_phrase and take its default text.
  EXPECT_EQ(download_status_message(599), "Download request failed with status: 599 <unknown status code>");
  EXPECT_EQ(download_status_message(100), "Download request failed with status: 100 Continue");
  EXPECT_EQ(download_status_message(101), "Download request failed with status: 101 Switching Protocols");
  EXPECT_EQ(download_status_message(305), "Download request failed with status: 305 Use Proxy");
  EXPECT_EQ(download_status_message(306), "Download request failed with status: 306 <unknown status code>");
}

}  // namespace
}  // namespace dornak::updater
