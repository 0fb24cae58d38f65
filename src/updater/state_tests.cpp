// The update state and the records' JSON.
#include <gtest/gtest.h>

#include <thread>

#include "updater/records.h"
#include "updater/updates.h"

namespace dornak::updater {
namespace {

// Checks that Updates hands out independent copies, keeps the announced state apart from the found
// update, and shows whole records to a reader while another thread replaces them; then pins the
// exact JSON text of the records. The manifest built here repeats the version, which lets the
// tests notice a record mixed from two updates.
AvailableUpdate update(std::string version) {
  AvailableUpdate u;
  u.version = std::move(version);
  u.current_version = "0.4.0";
  u.download_url = "https://r.test/dornak.tar.gz";
  u.signature = "c2ln";
  u.manifest = {{"version", u.version}};
  return u;
}

TEST(Updates, RemembersReplacesAndClears) {
  Updates updates;
  EXPECT_FALSE(updates.found());
  EXPECT_FALSE(updates.found_version());

  updates.set_found(update("0.5.0"));
  EXPECT_EQ(updates.found_version(), "0.5.0");

  // A copy is independent of what is remembered.
  auto copy = updates.found();
  ASSERT_TRUE(copy);
  copy->version = "changed";
  copy->manifest.clear();
  EXPECT_EQ(updates.found()->version, "0.5.0");
  EXPECT_EQ(updates.found()->manifest["version"], "0.5.0");

  updates.set_found(update("2.0.0-beta.1"));
  EXPECT_EQ(updates.found_version(), "2.0.0-beta.1");

  updates.announced().version = "2.0.0-beta.1";
  updates.set_found(std::nullopt);
  EXPECT_FALSE(updates.found_version());
  EXPECT_EQ(updates.announced().version, "2.0.0-beta.1");  // clearing the found update leaves it
}

TEST(Updates, ReadersSeeOneRecordWhole) {
  Updates updates;
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    // Alternates two versions so that a mixed record would show as a mismatch.
    for (int i = 0; !stop; ++i) updates.set_found(i % 2 ? update("1.0.0") : update("2.0.0"));
  });
  for (int i = 0; i < 2000; ++i) {
    // May be empty until the writer has stored its first update; such rounds check nothing.
    if (auto u = updates.found()) {
      ASSERT_EQ(u->manifest["version"], u->version);
    }
  }
  // Must precede join, since the writer loops until it sees the flag.
  stop = true;
  writer.join();
}

TEST(UpdateRecords, CompactJsonInFixedOrder) {
  EXPECT_EQ(write(std::optional<UpdateInfo>{}), "null");
  EXPECT_EQ(write(std::optional<UpdateInfo>{UpdateInfo{"0.5.0-rc.1+b.7"}}), R"({"version":"0.5.0-rc.1+b.7"})");
  EXPECT_EQ(write(std::optional<UpdateInfo>{UpdateInfo{"a\"b\\c\n"}}), R"({"version":"a\"b\\c\n"})");
  EXPECT_EQ(write(Progress{1024, 4096}), R"({"downloaded":1024,"total":4096})");
  // The largest 64-bit value, 2^64 - 1, would lose digits if it passed through a double.
  EXPECT_EQ(write(Progress{18446744073709551615ull, std::nullopt}),
            R"({"downloaded":18446744073709551615,"total":null})");
}

}  // namespace
}  // namespace dornak::updater
