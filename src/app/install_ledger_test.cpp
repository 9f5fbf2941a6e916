#include "app/install_ledger.h"

#include <thread>
#include <vector>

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
    threads.emplace_back([&, i] {
      ASSERT_TRUE(RecordModelInLedger(path, "lemonade", "model-" + std::to_string(i)));
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(uninstall::LoadLedger(path)->Models.size(), static_cast<std::size_t>(kThreads));
}

TEST(InstallLedgerTest, EmptyModelTouchesNothing) {
  testsupport::TempDir dir;
  const std::string path = dir.Join("installed-models.json");
  EXPECT_TRUE(RecordModelInLedger(path, "lemonade", ""));
  EXPECT_FALSE(base::Exists(path));
}

TEST(InstallLedgerTest, DamagedLedgerIsReplacedByTheNewRecord) {
  testsupport::TempDir dir;
  const std::string path = dir.Join("installed-daemons.json");
  testsupport::WriteFileOrDie(path, "{{{");
  ASSERT_TRUE(RecordDaemonInLedger(path, "git", "2.46.0"));
  auto ledger = uninstall::LoadDaemonLedger(path);
  ASSERT_EQ(ledger->Daemons.size(), 1u);
  EXPECT_EQ(ledger->Daemons[0].Name, "git");
}

TEST(InstallLedgerTest, UnreadableLedgerFailsAndIsLeftAlone) {
  testsupport::TempDir dir;
  const std::string path = dir.Join("installed-daemons.json");
  ASSERT_TRUE(base::MakeDirs(base::JoinPath({path, "inside"})));
  EXPECT_FALSE(RecordDaemonInLedger(path, "git", "2.46.0"));
  EXPECT_TRUE(base::Exists(base::JoinPath({path, "inside"})));
}

}  // namespace
}  // namespace app
