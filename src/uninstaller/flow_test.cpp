// The uninstall's sequence with the person's answers scripted and the
// deferred deletion's start replaced: prompts, opt-in, progress steps,
// and what a failed hand-over tells the user.
#include <algorithm>
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/files.h"
#include "testing/support.h"
#include "uninstaller/flow.h"

namespace uninstaller {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Answers come from the front of the list, one per question, and an exhausted list answers no, so
// an unexpected prompt declines. Caption and text are stored joined by a newline, which lets a
// test match the end of the caption together with the line break.
class ScriptedDialogs : public Dialogs {
 public:
  bool Confirm(std::string_view caption, std::string_view text) override {
    asked.emplace_back(std::string(caption) + "\n" + std::string(text));
    const bool answer = answers.empty() ? false : answers.front();
    if (!answers.empty()) answers.erase(answers.begin());
    return answer;
  }
  void Alert(std::string_view caption, std::string_view text) override {
    alerts.emplace_back(std::string(caption) + "\n" + std::string(text));
  }
  std::vector<bool> answers;
  std::vector<std::string> asked, alerts;
};

// Records the second line of each update and drops immediate repeats: "A", "A", "B" is kept as
// "A", "B". The list belongs to the fixture because Run destroys the window before the test looks
// at the steps.
class StepsWindow : public ProgressWindow {
 public:
  explicit StepsWindow(std::vector<std::string>* steps) : steps_(steps) {}
  void Start(std::string_view) override {}
  void Set(int, std::string_view, std::string_view line2) override {
    if (steps_->empty() || steps_->back() != line2) steps_->emplace_back(line2);
  }
  void Pump() override {}
  void Stop() override {}

 private:
  std::vector<std::string>* steps_;
};

// Points the home, data and config variables into a temporary root, so ResolveFolders and the
// ledgers work on folders made for the test. Only the install and config folders are created; the
// other planned folders need not exist.
class FlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.Set("HOME", root_.Join("home"));
    env_.Set("USERPROFILE", root_.Join("home"));
    env_.Set("LOCALAPPDATA", root_.Join("local"));
    env_.Set("XDG_CONFIG_HOME", root_.Join("config"));
    env_.Set("XDG_DATA_HOME", root_.Join("data"));
    ASSERT_TRUE(base::MakeDirs(root_.Join("install")));
    ASSERT_TRUE(base::MakeDirs(appDir() + "/config"));
  }
  std::string appDir() const { return root_.Join("local/Tolvane/Openclaw"); }
  // The replaced start records the plan and returns the chosen result, so no deferred deletion
  // runs. A pause of zero keeps the tests from waiting on the final screen.
  int run(Switches sw, bool deferredStarts) {
    return uninstaller::Run({.switches = sw,
                .installDir = root_.Join("install"),
                .dialogs = &dialogs_,
                .newProgressWindow = [this] { return std::make_unique<StepsWindow>(&steps_); },
                .startDeferredDelete =
                    [this, deferredStarts](const DeletePlan& plan) {
                      plans_.push_back(plan);
                      return deferredStarts;
                    },
                .finalPause = std::chrono::milliseconds(0)});
  }

  testsupport::TempDir root_;
  testsupport::ScopedEnv env_;
  ScriptedDialogs dialogs_;
  std::vector<std::string> steps_;
  // Filled on the work task's thread; Run joins that thread before returning, so the tests can
  // read it without a lock.
  std::vector<DeletePlan> plans_;
};

TEST_F(FlowTest, CancelInTheConfirmationChangesNothing) {
  dialogs_.answers = {false};
  EXPECT_EQ(run({}, true), 0);
  ASSERT_EQ(dialogs_.asked.size(), 1u);
  EXPECT_THAT(dialogs_.asked[0], HasSubstr("Will remove Tolvane Nimbo Drovet and all installed data:"));
  // No steps and no plan show that Run returned before it made the window or started the task.
  EXPECT_THAT(steps_, IsEmpty());
  EXPECT_THAT(plans_, IsEmpty());
}

TEST_F(FlowTest, AGitOnlyLedgerAsksForGitAndRemovesItAfterTheServerSteps) {
  testsupport::WriteFileOrDie(appDir() + "/config/installed-daemons.json", R"({"daemons":[{"name":"git"}]})");
  // The first yes confirms the uninstall, the second accepts the optional cleanup.
  dialogs_.answers = {true, true};
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(run({}, true), 0);
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(dialogs_.asked.size(), 2u);
  EXPECT_THAT(dialogs_.asked[1], HasSubstr("Tolvane Nimbo Drovet — Optional Cleanup\n"));
  EXPECT_THAT(dialogs_.asked[1], HasSubstr("  · Git for Windows\n\nThese can be useful"));
  // The window shows the steps it catches on its ticks, in order.
  const std::vector<std::string> order = {"Stopping running processes…",  "Removing startup entry…",
                                          "Updating Apps & Features…",    "Removing Lemonade Server…",
                                          "Removing downloaded models…",  "Removing Git…",
                                          "Scheduling final cleanup…",
                                          "Uninstall complete. Final cleanup finishes in the background."};
  // Each search starts at the previous match, so steps may be missing or repeated but not go
  // backwards. Catching the first, fourth and last steps passes; the fourth followed by the first
  // fails, because the search for the first runs to the end.
  auto next = order.begin();
  for (const std::string& step : steps_) {
    next = std::find(next, order.end(), step);
    ASSERT_NE(next, order.end()) << step << " out of order in " << ::testing::PrintToString(steps_);
  }
  // The closing state may not be skipped, unlike the steps before it.
  EXPECT_EQ(steps_.back(), order.back());
  // The opted-in branch ran: the model step and the Git step after it.
  const auto models = log.find("[INFO] models: ledger lists none installed by Tolvane");
  const auto git = log.find("[INFO] git: no Git_is1 Apps & Features entry found (nothing to uninstall)");
  // The window may miss short steps, so the log is what proves that both removals ran, and in
  // which order.
  ASSERT_NE(models, std::string::npos) << log;
  ASSERT_NE(git, std::string::npos) << log;
  EXPECT_LT(models, git);
  ASSERT_EQ(plans_.size(), 1u);
  // The order is checked too: data folder first, then the state folder. The Ollama folders are
  // absent because withOllama was not given, and the state folder is listed although it was never
  // created.
  EXPECT_THAT(plans_[0].fullDirs, ElementsAre(appDir(), root_.Join("home/.openclaw")));
  EXPECT_TRUE(plans_[0].removeInstallFolder);
}

// A damaged ledger is said before anything is removed, and kept aside.
TEST_F(FlowTest, ADamagedLedgerIsSaidAndKeptAside) {
  const std::string path = base::JoinPath({appDir(), "config", "installed-models.json"});
  // The text breaks off inside a string, so it cannot be parsed as JSON.
  testsupport::WriteFileOrDie(path, "{\"models\": [{\"backend\": \"lemo");
  // Declining the confirmation shows that the warning and the setting aside both happen before the
  // user agrees to anything.
  dialogs_.answers = {false};
  EXPECT_EQ(run({}, true), 0);
  ASSERT_FALSE(dialogs_.alerts.empty());
  EXPECT_THAT(dialogs_.alerts[0], HasSubstr("could not be read:\n  · ledger " + path +
                                            ": damaged ledger (kept as " + path + ".damaged-"));
  EXPECT_FALSE(base::Exists(path));
  // The part of the name after ".damaged-" is not known to the test, so the folder is searched by
  // prefix.
  bool kept = false;
  for (const auto& e : std::filesystem::directory_iterator(base::FsPath(base::JoinPath({appDir(), "config"})))) {
    kept = kept || e.path().filename().string().starts_with("installed-models.json.damaged-");
  }
  EXPECT_TRUE(kept);
}

TEST_F(FlowTest, NoLedgersNoOptInPromptAndAFailedHandOverSaysWhatIsLeft) {
  // --with-lemonade without --silent: no dialog, but the window is shown.
  EXPECT_EQ(run({.withLemonade = true}, false), 1);
  EXPECT_THAT(dialogs_.asked, IsEmpty());
  EXPECT_THAT(steps_, Contains("Uninstall incomplete: the final cleanup could not be started."));
  ASSERT_EQ(dialogs_.alerts.size(), 1u);
  // The data folder is named because SetUp created it; PlanTargets lists only paths that exist.
  EXPECT_THAT(dialogs_.alerts[0], HasSubstr("  · " + appDir() + "\n"));
}

}  // namespace
}  // namespace uninstaller
