#include "core/log.h"

#include <fcntl.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "support/scratch.h"

using namespace dornak::logging;

namespace {

using dornak::testing::read_file;
using dornak::testing::ScratchDir;

// Module targets are made from the application's target at compile time.
static_assert(dornak::logging::target<"notify::platform"> == "tarnwick_lib::notify::platform");
static_assert(dornak::logging::target<"shell">.size() == std::string_view("tarnwick_lib::shell").size());

TEST(LogLine, FourBracketedFieldsInUtcWhateverTheZone) {
  setenv("TZ", "Pacific/Kiritimati", 1);  // UTC+14: the local date differs from the UTC date
  tzset();
  // 2026-12-14 15:55:31 UTC
  EXPECT_EQ(format_line(1797263731, "tarnwick_lib", Level::Warn, "Kürzel nicht verfügbar: x"),
            "[2026-12-14][15:55:31][tarnwick_lib][WARN] Kürzel nicht verfügbar: x");
  EXPECT_EQ(format_line(0, "tarnwick_lib::settings", Level::Error, "m"),
            "[1970-01-01][00:00:00][tarnwick_lib::settings][ERROR] m");
  unsetenv("TZ");
  tzset();
  // A message with line feeds stays one line: nobody can forge a record of their own.
  EXPECT_EQ(format_line(0, "t", Level::Info, "a\n[1970-01-01][00:00:00][t][ERROR] b\r"),
            "[1970-01-01][00:00:00][t][INFO] a\\n[1970-01-01][00:00:00][t][ERROR] b\\r");
}

TEST(LogFile, IsNotInheritedByPrograms) {
  const ScratchDir scratch("dornak-log-cloexec");
  const auto dir = scratch.path();
  LogFile file(dir / "Dornak.log", 1000);
  file.append("x");
  // The log file's descriptor carries close-on-exec: a child started with exec never holds it.
  int open_without_cloexec = 0, open = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    auto target = std::filesystem::read_symlink(entry.path(), ec);
    if (ec || target != dir / "Dornak.log") continue;
    const int fd = std::stoi(entry.path().filename().string());
    ++open;
    if ((fcntl(fd, F_GETFD) & FD_CLOEXEC) == 0) ++open_without_cloexec;
  }
  EXPECT_EQ(open, 1);
  EXPECT_EQ(open_without_cloexec, 0);
}

TEST(LogFile, RotatesBeforeALineWouldPassTheLimit) {
  const ScratchDir scratch("dornak-log-rotate");
  const auto dir = scratch.path();
  auto path = dir / "Dornak.log";
  {
    LogFile file(path, 100);
    file.append(std::string(49, 'a'));  // 50 bytes with the line feed
    file.append(std::string(49, 'b'));  // exactly 100: appended
    EXPECT_EQ(file.size(), 100u);
    file.append("c");  // one more would pass the limit: the file begins anew
    EXPECT_EQ(read_file(path), "c\n");
    file.append(std::string(300, 'd'));  // longer than the limit: written whole into a fresh file
    EXPECT_EQ(read_file(path), std::string(300, 'd') + "\n");
  }
  {
    LogFile file(path, 100);  // found at or above the limit at start: begun anew
    EXPECT_EQ(file.size(), 0u);
    file.append("e");
  }
  LogFile again(path, 100);  // below the limit: appended to
  again.append("f");
  EXPECT_EQ(read_file(path), "e\nf\n");
}

TEST(Logger, SinkSeesRecordsAndDebugStaysOutOfTheFile) {
  std::vector<std::string> seen;
  set_sink([&](const Record& r) { seen.push_back(std::string(r.target) + "|" + std::string(r.message)); });
  warn("t", "Einstellungen nicht gespeichert: {}", 42);
  set_sink(nullptr);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], "t|Einstellungen nicht gespeichert: 42");

  const ScratchDir scratch("dornak-log-logger");
  const auto dir = scratch.path();
  set_stdout(false);
  init(dir);
  info("tarnwick_lib", "eins");
  debug("tarnwick_lib", "unsichtbar");
  const std::string text = read_file(dir / kFileName);
  set_stdout(true);
  EXPECT_NE(text.find("[tarnwick_lib][INFO] eins\n"), std::string::npos);
  EXPECT_EQ(text.find("unsichtbar"), std::string::npos);
}

}  // namespace
