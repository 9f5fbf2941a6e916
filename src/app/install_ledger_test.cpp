/*
 * These tests run the ledger calls on real files in a temporary folder and judge them by what is
 * on disk afterwards. They cover threads racing on one file, an empty id, a damaged file and a
 * path that can't be read as a file.
 */
#include "app/install_ledger.h"

#include <filesystem>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/files.h"
#include "common/uninstall/ledger.h"
#include "testing/support.h"

namespace app {
namespace {

TEST(InstallLedgerTest, ConcurrentRecordsOnOneFileLoseNothing) {
  testsupport::TempDir dir;
  const std::string path = dir.Join("config/installed-models.json");
  constexpr int kThreads = 8;
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // i is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, i] {
      ASSERT_TRUE(RecordModelInLedger(path, "lemonade", "model-" + std::to_string(i)));
    });
  }
  for (auto& t : threads) t.join();
  // Each thread adds its own id, so two overlapping load-and-save units would drop a record and
  // leave fewer than 8.
  EXPECT_EQ(uninstall::LoadLedger(path)->Models.size(), static_cast<std::size_t>(kThreads));
}

TEST(InstallLedgerTest, EmptyModelTouchesNothing) {
  testsupport::TempDir dir;
  const std::string path = dir.Join("installed-models.json");
  EXPECT_TRUE(RecordModelInLedger(path, "lemonade", ""));
  EXPECT_FALSE(base::Exists(path));
}

// A damaged ledger is kept aside under a dated name and said in the
// install log; the record starts a new ledger.
TEST(InstallLedgerTest, ADamagedLedgerIsKeptAsideSaidAndANewOneStarts) {
  testsupport::TempDir dir;
  testsupport::LogCapture log;
  const std::string path = dir.Join("installed-daemons.json");
  // The text breaks off inside a string, so it can't be parsed as JSON.
  testsupport::WriteFileOrDie(path, "{\"daemons\": [{\"name\": \"lemon");
  ASSERT_TRUE(RecordDaemonInLedger(path, "git", "2.46.0"));
  auto ledger = uninstall::LoadDaemonLedger(path);
  ASSERT_EQ(ledger->Daemons.size(), 1u);
  EXPECT_EQ(ledger->Daemons[0].Name, "git");

  std::vector<std::string> aside;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    if (e.path().filename().string().starts_with("installed-daemons.json.damaged-")) aside.push_back(e.path().string());
  }
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(testsupport::ReadFileOrDie(aside[0]), "{\"daemons\": [{\"name\": \"lemon");
  EXPECT_THAT(log.Messages(), ::testing::ElementsAre("[install/install-ledger] ledger " + path +
                                                     ": damaged ledger — kept as " + aside[0] +
                                                     "; a new ledger starts"));
}

TEST(InstallLedgerTest, UnreadableLedgerFailsAndIsLeftAlone) {
  testsupport::TempDir dir;
  const std::string path = dir.Join("installed-daemons.json");
  // Making a child folder turns the ledger's own path into a directory: loading fails, but not as
  // a damaged ledger.
  ASSERT_TRUE(base::MakeDirs(base::JoinPath({path, "inside"})));
  EXPECT_FALSE(RecordDaemonInLedger(path, "git", "2.46.0"));
  // Had the path been moved aside, the child would no longer be found under it.
  EXPECT_TRUE(base::Exists(base::JoinPath({path, "inside"})));
}

}  // namespace
}  // namespace app
