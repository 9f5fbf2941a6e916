// The kill trial: a child saves one state file in a loop with the
// program's own saver and is killed with SIGKILL at a random moment; the
// file must then hold either of the two contents it alternates, whole.
// KILL_TRIALS sets the kills per file (100 here; 1,000 or more by hand).
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/files.h"
#include "platform/process.h"
#include "testing/support.h"

namespace {

int trials() {
  const char* n = std::getenv("KILL_TRIALS");
  return n ? std::max(1, std::atoi(n)) : 100;
}

class KillTrialTest : public ::testing::TestWithParam<const char*> {};

TEST_P(KillTrialTest, EveryKillLeavesTheOldOrTheNewFile) {
  const std::string kind = GetParam();
  testsupport::TempDir dir;
  const std::string tool = testsupport::SiblingExecutable("save-trial");
  const std::string path = dir.Join("app/config/state.json");
  const std::string refs = dir.Join("refs");
  // The two contents, made at the file's own place (the agent's
  // configuration names folders beside it); the file then holds A.
  auto made = platform::RunCommand({.exe = tool, .args = {kind, path, "refs", refs}});
  ASSERT_TRUE(made && made->exit_code == 0) << (made ? made->output : made.error().Message());
  const std::string a = testsupport::ReadFileOrDie(base::JoinPath({refs, "a"}));
  const std::string b = testsupport::ReadFileOrDie(base::JoinPath({refs, "b"}));
  ASSERT_NE(a, b);
  ASSERT_EQ(testsupport::ReadFileOrDie(path), a);

  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> delayUs(0, 20'000);
  int torn = 0, seenA = 0, seenB = 0;
  const int n = trials();
  for (int i = 0; i < n; ++i) {
    auto child = platform::Child::Start({.exe = tool, .args = {kind, path, "loop"}});
    ASSERT_TRUE(child) << child.error().Message();
    std::this_thread::sleep_for(std::chrono::microseconds(delayUs(random)));
    ::kill(child->Pid(), SIGKILL);
    (void)child->Wait();
    const std::string left = testsupport::ReadFileOrDie(path);
    if (left == a) {
      ++seenA;
    } else if (left == b) {
      ++seenB;
    } else {
      ++torn;
      ADD_FAILURE() << "kill " << i << " left " << left.size() << " bytes, neither content"
                    << (nlohmann::json::accept(left) ? "" : " (not even JSON)");
    }
  }
  // Temporary files of killed saves may stay behind; the file itself never tears.
  std::printf("kill trial %s: %d kills, %d torn, old/new %d/%d\n", kind.c_str(), n, torn, seenA, seenB);
  EXPECT_EQ(torn, 0);
  EXPECT_GT(seenA + seenB, 0);
}

INSTANTIATE_TEST_SUITE_P(StateFiles, KillTrialTest,
                         ::testing::Values("settings", "acknowledgement", "ledger", "agent-config", "server-config"),
                         [](const auto& param) {
                           std::string name = param.param;
                           std::erase(name, '-');
                           return name;
                         });

}  // namespace
