/*
 * Runs ExecRunner against real processes. Where a test needs a child it starts a helper program
 * whose arguments are a short script of steps (print, env, sleep, exit), so the test itself
 * chooses what the child does and how long it lives. The child writes its log in its own time, so
 * the tests poll for the expected text before they judge it.
 */
#include "winproc/runner.h"

#include <chrono>
#include <filesystem>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/files.h"
#include "platform/environment.h"
#include "platform/process.h"
#include "testing/support.h"

namespace winproc {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Wine's taskkill has no /T and its tasklist lists nothing.
#define SKIP_UNDER_WINE_PROCESS_TOOLS()                                      \
  if (platform::RunningUnderWine())                                         \
  GTEST_SKIP() << "Wine stubs taskkill /T and tasklist"

class RunnerTest : public ::testing::Test {
 protected:
  std::string child_ = testsupport::TestChildPath();
  ExecRunner runner_;
  testsupport::TempDir dir_;
};

TEST_F(RunnerTest, StartWithLogAppendsBothStreams) {
  const std::string log = dir_.Join("logs/child.log");
  // Text already in the log makes truncation visible: the final content must still begin with this
  // line.
  testsupport::WriteFileOrDie(log, "earlier\n");
  // The doubled backslash hands the child a backslash and an n; the line breaks expected below are
  // made by the child.
  auto p = runner_.StartWithLog(child_, {"print", "out\\n", "eprint", "err\\n"},
                                std::nullopt, log);
  ASSERT_TRUE(p) << p.error().Message();
  EXPECT_EQ(p->Name, child_);
  EXPECT_GT(p->Pid, 0);
  EXPECT_TRUE(testsupport::Eventually([&] {
    const std::string text = base::ReadFile(log).value_or("");
    return text == "earlier\nout\nerr\n";
  })) << base::ReadFile(log).value_or("");
}

TEST_F(RunnerTest, EmptyEnvironmentListMeansNoVariables) {
  const std::string log = dir_.Join("env.log");
  ASSERT_TRUE(runner_.StartWithLog(child_, {"env", "print", "done"},
                                   std::vector<std::string>{}, log));
  // The child prints "done" after listing its variables, so a log ending in it holds the complete
  // list.
  ASSERT_TRUE(testsupport::Eventually([&] { return base::ReadFile(log).value_or("").ends_with("done"); }));
  const std::string text = base::ReadFile(log).value_or("");
  if (platform::RunningUnderWine()) {
    GTEST_SKIP() << "Wine adds its own variables to a child's environment";
  }
  // Nothing before "done" means the child listed no variable at all, which tells an empty list
  // from nullopt, where it would inherit ours.
  EXPECT_EQ(text, "done");
}

TEST_F(RunnerTest, ReplacedEnvironmentIsExactlyTheList) {
  const std::string log = dir_.Join("env.log");
  ASSERT_TRUE(runner_.StartWithLog(child_, {"env", "print", "done"},
                                   std::vector<std::string>{"ALPHA=1", "BETA=two"}, log));
  ASSERT_TRUE(testsupport::Eventually([&] { return base::ReadFile(log).value_or("").ends_with("done"); }));
  const std::string text = base::ReadFile(log).value_or("");
  EXPECT_THAT(text, HasSubstr("ALPHA=1\n"));
  EXPECT_THAT(text, HasSubstr("BETA=two\n"));
  EXPECT_THAT(text, ::testing::Not(HasSubstr("PATH=")));
}

TEST_F(RunnerTest, UncreatableLogFolderStillStartsTheChild) {
  // A plain file stands where the log path needs a folder, so creating "blocker/sub" must fail.
  testsupport::WriteFileOrDie(dir_.Join("blocker"), "file");
  testsupport::LogCapture capture;
  auto p = runner_.StartWithLog(child_, {"exit", "0"}, std::nullopt,
                                dir_.Join("blocker/sub/child.log"));
  ASSERT_TRUE(p) << p.error().Message();
  // The folder message comes first because StartWithLog tries the folder before it opens the file.
  const auto messages = capture.Messages();
  ASSERT_GE(messages.size(), 1u);
  EXPECT_THAT(messages[0], ::testing::StartsWith("winproc: mkdir "));
  EXPECT_THAT(messages[0], ::testing::EndsWith(" — output may be lost"));
}

TEST_F(RunnerTest, StartFailureIsReturned) {
  EXPECT_FALSE(runner_.Start(dir_.Join("no-such-program"), {}, std::nullopt));
}

TEST_F(RunnerTest, StopEndsTheChildAndAGoneChildIsAnError) {
  SKIP_UNDER_WINE_PROCESS_TOOLS();
  auto p = runner_.Start(child_, {"sleep", "60000"}, std::nullopt);
  ASSERT_TRUE(p);
  const std::string image = platform::ExeName("testchild");
  EXPECT_TRUE(platform::IsImageRunning(image));
  EXPECT_TRUE(runner_.Running(*p));
  ASSERT_TRUE(runner_.Stop(*p));
  EXPECT_FALSE(runner_.Running(*p));
  // The first Stop ended the child, so the same Process now names one that is gone.
  EXPECT_FALSE(runner_.Stop(*p));

  auto quick = runner_.Start(child_, {"exit", "0"}, std::nullopt);
  ASSERT_TRUE(quick);
  // The child ends by itself: it counts as ended at once, even before it
  // is reaped; once reaped it is unknown to Stop.
  EXPECT_TRUE(testsupport::Eventually([&] { return !runner_.Running(*quick); }));
  EXPECT_TRUE(testsupport::Eventually([&] { return !runner_.Stop(*quick); }));
}

#ifndef _WIN32
TEST_F(RunnerTest, StopKillsTheWholeTree) {
  const std::string log = dir_.Join("tree.log");
  auto p = runner_.StartWithLog(child_, {"grandchild", "60000", "sleep", "60000"},
                                std::nullopt, log);
  ASSERT_TRUE(p);
  // The runner knows only the pid of its direct child, so the grandchild's pid has to come through
  // the log.
  int grandchild = 0;
  ASSERT_TRUE(testsupport::Eventually([&] {
    const std::string text = base::ReadFile(log).value_or("");
    return std::sscanf(text.c_str(), "grandchild %d", &grandchild) == 1;
  }));
  ASSERT_TRUE(runner_.Stop(*p));
  // The grandchild was in the same tree: gone (or a zombie awaiting init).
  EXPECT_TRUE(testsupport::Eventually([&] {
    // In /proc stat the state letter follows the command name in parentheses, so ") Z " marks a
    // zombie; an unreadable file means the process is gone.
    const auto stat = base::ReadFile("/proc/" + std::to_string(grandchild) + "/stat");
    return !stat || stat->find(") Z ") != std::string::npos;
  }));
}
#endif

TEST_F(RunnerTest, KillByNameOfAnAbsentImageSucceedsAfterSettling) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(runner_.KillByName("no-such-image-tnd.exe"));
  // The first poll finds nothing, so the time spent is the 1500 ms settle pause; the bound leaves
  // 100 ms of slack.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1400ms);
}

TEST_F(RunnerTest, KillByNameIgnoresLetterCase) {
  SKIP_UNDER_WINE_PROCESS_TOOLS();
  // A copy under a name of its own, so no other test's child is touched.
  const std::string stem = "tndkill" + base::BaseName(dir_.path()).substr(9, 6);
  const std::string copy = dir_.Join(platform::ExeName(stem));
  std::filesystem::copy_file(base::FsPath(child_), base::FsPath(copy));
  std::filesystem::permissions(base::FsPath(copy), std::filesystem::perms::owner_all);
  auto p = runner_.Start(copy, {"sleep", "60000"}, std::nullopt);
  ASSERT_TRUE(p);
  // The copy must be seen running first; otherwise KillByName could find no such image and succeed
  // without having killed anything.
  ASSERT_TRUE(testsupport::Eventually([&] { return platform::IsImageRunning(platform::ExeName(stem)); }));
  std::string image = platform::ExeName(stem);
  for (char& c : image) c = static_cast<char>(std::toupper(c));
  EXPECT_TRUE(runner_.KillByName(image));
  // Asks under the original spelling, so a lookup that merely missed the upper-case name cannot
  // pass for a kill.
  EXPECT_FALSE(platform::IsImageRunning(platform::ExeName(stem)));
}

}  // namespace
}  // namespace winproc
