// The uninstaller's pure rules: switches, prompts, the folders it refuses
// or protects, other programs' uninstall strings and the progress glide.
#include <algorithm>
#include <filesystem>
#include <mutex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/files.h"
#include "platform/environment.h"
#include "platform/process.h"
#include "testing/support.h"
#include "uninstaller/delete_plan.h"
#include "uninstaller/progress.h"
#include "uninstaller/safety.h"
#include "uninstaller/switches.h"
#include "uninstaller/texts.h"
#include "uninstaller/uninstall_strings.h"

namespace uninstaller {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using End = ParsedSwitches::End;

// Each row gives arguments and the expected result. When a switch is repeated the last one wins:
// "--with-ollama=1" followed by "-with-ollama=false" leaves all switches off. An unknown switch, a
// value that is no Boolean and a bare word without a dash all end in kBad.
TEST(UninstallSwitches, OneOrTwoDashesOptionalBooleanHelpAndUnknown) {
  const struct {
    std::vector<std::string> args;
    End end;
    Switches want;
  } cases[] = {
      {{}, End::kRun, {}},
      {{"--silent"}, End::kRun, {.silent = true}},
      {{"-silent", "--with-lemonade=true"}, End::kRun, {.silent = true, .withLemonade = true}},
      {{"--with-ollama=1", "-with-ollama=false"}, End::kRun, {}},
      {{"--with-lemonade=T"}, End::kRun, {.withLemonade = true}},
      {{"-h"}, End::kHelp, {}},
      {{"--help"}, End::kHelp, {}},
      {{"--purge"}, End::kBad, {}},
      {{"--silent=maybe"}, End::kBad, {}},
      {{"silent"}, End::kBad, {}},
  };
  for (const auto& c : cases) {
    const ParsedSwitches p = ParseSwitches(c.args);
    // The arguments are printed on failure, as the rows have no names.
    EXPECT_EQ(p.end, c.end) << ::testing::PrintToString(c.args);
    // For help and bad input only the end is compared; what the switches hold then is left open.
    if (c.end != End::kRun) continue;
    EXPECT_EQ(p.switches.silent, c.want.silent);
    EXPECT_EQ(p.switches.withLemonade, c.want.withLemonade);
    EXPECT_EQ(p.switches.withOllama, c.want.withOllama);
  }
  // The newline, the spaces and the tab are part of the check, so a change in the layout of the
  // help text shows up here.
  EXPECT_THAT(Usage(), HasSubstr("  -with-lemonade\n    \tforce-opt-in: also remove Tolvane-installed LLM models"));
}

TEST(Texts, OptInListsWhatTheLedgersRecord) {
  // The arguments are the model ids, whether the LLM server was installed and whether Git was. The
  // whole text is compared here, which also proves that no line appears for the server or for
  // models.
  EXPECT_EQ(OptInText({}, false, true),
            "Tolvane Nimbo Drovet also installed the following on your behalf.\n\n  · Git for Windows\n\n"
            "These can be useful for other apps and may take time to re-download.\n"
            "Click [OK] to also remove them, or [Cancel] to keep them on disk.");
  EXPECT_THAT(OptInText({"A-GGUF", "B-GGUF"}, true, false),
              HasSubstr("  · Lemonade Server (the local LLM runtime)\n  · LLM models: A-GGUF, B-GGUF\n"));
  // One id gives the singular "LLM model", two give "LLM models" with a comma between them.
  EXPECT_THAT(OptInText({"A-GGUF"}, false, false), HasSubstr("  · LLM model: A-GGUF\n"));
  const FolderLabels labels = LabelsFor("/h/.local/share/Tolvane/Openclaw", "/h/.openclaw", "/h/x", "/h/.ollama");
  EXPECT_THAT(ConfirmText(false, labels), HasSubstr("NOT removed by default"));
  EXPECT_THAT(ConfirmText(true, labels), ::testing::EndsWith("Use this for a true \"from-scratch\" demo state. Continue?"));
  if constexpr (!platform::kWindows) {
    EXPECT_THAT(ConfirmText(false, labels),
                HasSubstr("  · /h/.local/share/Tolvane/Openclaw/ (settings, configs, logs, cache)\n"));
    // A single quote inside a quoted shell word is written by closing the quotes, adding an
    // escaped quote and opening them again, so the command can be pasted as it stands.
    EXPECT_THAT(NodeSymlinkAlertText("/opt/it's/node", "/usr/lib/node"),
                HasSubstr("(rm '/opt/it'\\''s/node')"));
  } else {
    // On Windows the label names the environment variable, although LabelsFor was given a full
    // path.
    EXPECT_THAT(ConfirmText(false, labels),
                HasSubstr("  · %LOCALAPPDATA%\\Tolvane\\Openclaw\\ (settings, configs, logs, cache)\n"));
  }
}

// GoogleTest builds a new fixture for each test, so folders and links made by one are not seen by
// the next.
class SafetyTest : public ::testing::Test {
 protected:
  std::string make(const std::string& rel) {
    const std::string p = dir_.Join(rel);
    EXPECT_TRUE(base::MakeDirs(p));
    return p;
  }
  testsupport::TempDir dir_;
};

TEST_F(SafetyTest, ASourceCheckoutIsFoundUpToEightFoldersUp) {
  // Counting install itself as the first folder, h is the second, g the third and a the ninth, the
  // one where a marker must no longer be found.
  const std::string install = make("a/b/c/d/e/f/g/h/install");
  EXPECT_EQ(LooksLikeDevTree(install), std::nullopt);
  make("a/b/c/d/e/f/g/h/install/../../.git");  // in g, two levels up
  // Makes sure that the two ".." led to g; otherwise the next check would fail for a reason that
  // has nothing to do with the search.
  ASSERT_TRUE(base::Exists(dir_.Join("a/b/c/d/e/f/g/.git")));
  EXPECT_EQ(LooksLikeDevTree(install), CleanPath(dir_.Join("a/b/c/d/e/f/g/.git")));
  // The nearer marker has to go first, or it would be found and the one in a would prove nothing.
  fs::remove(base::FsPath(dir_.Join("a/b/c/d/e/f/g/.git")));
  make("a/.git");  // nine folders up: not looked at
  EXPECT_EQ(LooksLikeDevTree(install), std::nullopt);
  base::WriteFileAtomic(dir_.Join("a/b/c/d/e/f/g/h/CMakeLists.txt"), "project(x)\n");
  // A CMakeLists.txt marks a checkout as well as .git does, and it is found although the .git in a
  // is still there.
  EXPECT_EQ(LooksLikeDevTree(install), CleanPath(dir_.Join("a/b/c/d/e/f/g/h/CMakeLists.txt")));
}

TEST_F(SafetyTest, NodeLinksOutsideTheInstallAreHazardsLinksInsideAreNot) {
  if (platform::RunningUnderWine()) GTEST_SKIP() << "Wine makes no symbolic links";
  const std::string install = make("install");
  const std::string app = make("app");
  const std::string system = make("usr/lib/nodejs");
  // With no link anywhere there is no hazard; this is the baseline for the two cases below.
  EXPECT_EQ(DetectNodeSymlinkHazard(install, app), std::nullopt);
  // A link to a folder inside the install is fine.
  make("install/node-v22");
  // The target is relative, so it counts from the folder that holds the link and stays inside the
  // install.
  fs::create_directory_symlink("node-v22", base::FsPath(install + "/node"));
  EXPECT_EQ(DetectNodeSymlinkHazard(install, app), std::nullopt);
  // The agent's node link pointing at the system's Node.js is not.
  make("app/openclaw/node_modules/.bin");
  fs::create_directory_symlink(base::FsPath(system), base::FsPath(app + "/openclaw/node_modules/.bin/node"));
  // The harmless link in install is still in place, so the search must pass over it and report the
  // one in app.
  const auto hazard = DetectNodeSymlinkHazard(install, app);
  ASSERT_TRUE(hazard);
  EXPECT_EQ(hazard->path, CleanPath(app + "/openclaw/node_modules/.bin/node"));
  // The target is reported as the folder the link leads to, which lies outside both folders that
  // were passed in.
  EXPECT_EQ(hazard->target, CleanPath(system));
}

// Protection covers a folder itself, not what lies in it: Downloads is protected,
// Downloads/Tolvane is not. Letter case and a trailing separator make no difference, and an empty
// path counts as protected, so a missing value leads to refusal and not to deletion.
TEST(Safety, ProtectedFoldersAreExactFoldersOnly) {
  testsupport::ScopedEnv env;
  const std::string home = platform::kWindows ? "C:\\Users\\ana" : "/home/ana";
  const std::string sep = platform::kWindows ? "\\" : "/";
  env.Set(platform::kWindows ? "USERPROFILE" : "HOME", home);
  env.Set("USERPROFILE", home);
  const struct {
    std::string dir;
    bool protectedFolder;
  } cases[] = {
      {"", true},
      {platform::kWindows ? "C:\\" : "/", true},
      {home, true},
      {home + sep, true},
      {home + sep + "Downloads", true},
      {home + sep + "DOWNLOADS", true},
      {home + sep + "Downloads" + sep + "Tolvane", false},
      {home + sep + "Apps" + sep + "Tolvane Nimbo Drovet", false},
      {home + sep + "stuff" + sep + "music", true},  // by its last component
      {home + sep + "Saved Games", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsProtectedUserFolder(c.dir), c.protectedFolder) << c.dir;
  }
  // An empty entry in the list does not keep a later one from matching.
  EXPECT_TRUE(PathHasAnyAncestor(home + sep + "x", {"", home}));
  // "/home/anax" begins with the same characters as "/home/ana" but is not inside it, so a plain
  // prefix comparison would get this wrong.
  EXPECT_FALSE(PathHasAnyAncestor(home + "x", {home}));
  if constexpr (platform::kWindows) {
    EXPECT_TRUE(IsDriveRoot("C:"));
    EXPECT_TRUE(IsDriveRoot("C:/"));
    EXPECT_FALSE(IsDriveRoot("C:\\x"));
    EXPECT_TRUE(PathHasAnyAncestor("c:\\users\\ANA\\x\\..\\y", {"C:\\Users\\ana"}));
  }
}

// Whatever the install folder is, the plan lists the same shipped items and the same data folders.
// What varies is whether the install folder itself may go, and that is refused for a root, the
// home folder and Downloads.
TEST(DeletePlanRules, AProtectedInstallFolderLosesOnlyTheShippedItems) {
  testsupport::ScopedEnv env;
  const std::string home = platform::kWindows ? "C:\\Users\\ana" : "/home/ana";
  const std::string sep = platform::kWindows ? "\\" : "/";
  env.Set("USERPROFILE", home);
  env.Set("HOME", home);
  // Fixes the place of the data folder, so the expected paths below are the same on any machine.
  env.Set("LOCALAPPDATA", home + sep + "local");
  const struct {
    std::string installDir;
    bool removeFolder;
  } cases[] = {
      {platform::kWindows ? "C:\\" : "/", false},
      {home, false},
      {home + sep + "Downloads", false},
      {home + sep + "Apps" + sep + "Tolvane", true},
  };
  for (const auto& c : cases) {
    const DeletePlan plan = BuildDeletePlan(ResolveFolders(c.installDir), false);
    EXPECT_EQ(plan.removeInstallFolder, c.removeFolder) << c.installDir;
    EXPECT_EQ(plan.items, ShippedInstallItems());
    EXPECT_THAT(plan.fullDirs, ElementsAre(home + sep + "local" + sep + "Tolvane" + sep + "Openclaw",
                                           home + sep + ".openclaw"));
    // The parent of the data folder is listed apart from the full deletions, because it goes only
    // when nothing is left in it.
    EXPECT_THAT(plan.emptyParents, ElementsAre(home + sep + "local" + sep + "Tolvane"));
  }
  // The plan survives its trip to the deferred deletion as JSON.
  const DeletePlan plan = BuildDeletePlan(ResolveFolders(home + sep + "Apps" + sep + "it's [x]"), true);
  EXPECT_EQ(PlanFromJSON(PlanToJSON(plan)), plan);
  // Passing true adds two folders to the two that the rows above expect.
  EXPECT_EQ(plan.fullDirs.size(), 4u);  // with the two Ollama folders
  // A field of the wrong type gives no plan at all, not one with that field left empty.
  EXPECT_EQ(PlanFromJSON("{\"fullDirs\":1}"), std::nullopt);
}

TEST(UninstallStrings, ParsedAndMadeSilent) {
  EXPECT_EQ(ParseUninstallString("  "), std::nullopt);
  EXPECT_EQ(ParseUninstallString("\"C:\\Program Files\\Git\\unins000.exe\" /SILENT"),
            (Command{"C:\\Program Files\\Git\\unins000.exe", {"/SILENT"}}));
  // Without a closing quote the rest of the string is the program, spaces included.
  EXPECT_EQ(ParseUninstallString("\"C:\\x y\\u.exe"), (Command{"C:\\x y\\u.exe", {}}));
  // Several spaces in a row separate arguments once and make no empty ones.
  EXPECT_EQ(ParseUninstallString("C:\\u.exe  /a   /b"), (Command{"C:\\u.exe", {"/a", "/b"}}));
  // Switches already there keep their place, and the missing ones are added after them in a fixed
  // order.
  EXPECT_THAT(EnsureSilentGitArgs({"/SILENT"}), ElementsAre("/SILENT", "/VERYSILENT", "/NORESTART", "/SUPPRESSMSGBOXES"));
  // The comparison ignores letter case, so "/verysilent" is not added a second time in capitals.
  EXPECT_THAT(EnsureSilentGitArgs({"/verysilent"}), ElementsAre("/verysilent", "/NORESTART", "/SUPPRESSMSGBOXES"));
  // With the first string empty the second one is used and gets the silent switches; with both
  // empty there is no command.
  EXPECT_EQ(GitUninstallCommand("", "\"C:\\Git\\unins000.exe\""),
            (Command{"C:\\Git\\unins000.exe", {"/VERYSILENT", "/NORESTART", "/SUPPRESSMSGBOXES"}}));
  EXPECT_EQ(GitUninstallCommand("", ""), std::nullopt);
  // Both parts must fit: a product code in braces, with hex digits in either case, and a matching
  // display name. The next three lines each break one of them: a key that is no code, a last group
  // with 11 digits instead of 12, and another name.
  EXPECT_TRUE(IsLemonadeMSIProduct("{0A1B2C3D-4E5F-6789-ABCD-ef0123456789}", "Lemonade Server"));
  EXPECT_FALSE(IsLemonadeMSIProduct("LemonadeServer", "Lemonade Server"));
  EXPECT_FALSE(IsLemonadeMSIProduct("{0A1B2C3D-4E5F-6789-ABCD-ef012345678}", "Lemonade Server"));
  EXPECT_FALSE(IsLemonadeMSIProduct("{0A1B2C3D-4E5F-6789-ABCD-ef0123456789}", "Lime Server"));
}

// A window that records what it shows.
class RecordingWindow : public ProgressWindow {
 public:
  void Start(std::string_view) override {}
  void Set(int percent, std::string_view line1, std::string_view line2) override {
    // The second half of the glide test reads this window from the test's thread while the
    // driver's thread writes to it.
    std::lock_guard lock(mu);
    shown.push_back(percent);
    lines.emplace_back(std::string(line1) + " / " + std::string(line2));
  }
  void Pump() override {}
  void Stop() override {}
  // Whether the bar has shown `percent`, asked while the driver runs.
  bool HasShown(int percent) {
    std::lock_guard lock(mu);
    return std::ranges::find(shown, percent) != shown.end();
  }
  std::mutex mu;  // guards shown and lines while a driver thread records
  std::vector<int> shown;
  std::vector<std::string> lines;
};

// The first part runs the driver in this thread with the work already done; the second runs it in
// a thread of its own, so that the target can change while the bar is moving.
TEST(Progress, TheBarGlidesTwoPointsATickAndEndsAtOneHundred) {
  ProgressState state;
  std::atomic<bool> done{true};  // work that ended before the first update
  RecordingWindow window;
  DriveUntil(&window, done, state, std::chrono::milliseconds(1));
  // From 0 to 100 in steps of 2 is 50 updates. The reported percentage is still 0 and is ignored,
  // because the work is done.
  ASSERT_EQ(window.shown.size(), 50u);
  EXPECT_EQ(window.shown.front(), 2);
  EXPECT_EQ(window.shown.back(), 100);
  // Nothing has called Set on the state yet, so this is the message it starts with.
  EXPECT_EQ(window.lines.front(), "Uninstalling Tolvane Nimbo Drovet / Stopping running processes…");

  // From 25 to 40: 27, 29, ... 39, then 40.
  RecordingWindow jump;
  std::atomic<bool> notDone{false};
  state.Set(25, "Updating Apps & Features…");
  std::thread driver([&] { DriveUntil(&jump, notDone, state, std::chrono::milliseconds(1)); });
  // Waits until the bar rests at 25. If the target rose earlier, the bar could pass from 24 to 26
  // and the sequence below would never begin.
  ASSERT_TRUE(testsupport::Eventually([&] { return jump.HasShown(25); }));
  state.Set(40, "Removing Lemonade Server…");
  // The bar must reach 40 before done is set; otherwise the target would be 100 and the step after
  // 39 would be 41.
  ASSERT_TRUE(testsupport::Eventually([&] { return jump.HasShown(40); }));
  notDone = true;
  // After the join no other thread writes to the window, so its vectors are read below without the
  // lock.
  driver.join();
  std::vector<int> afterJump;
  for (std::size_t i = 1; i < jump.shown.size(); ++i) {
    // The bar may show 25 many times while it waits. This finds the last of them and copies the 8
    // values that follow, which exist because 40 has been seen.
    if (jump.shown[i - 1] == 25 && jump.shown[i] != 25) afterJump.assign(jump.shown.begin() + i, jump.shown.begin() + i + 8);
  }
  EXPECT_THAT(afterJump, ElementsAre(27, 29, 31, 33, 35, 37, 39, 40));
  EXPECT_EQ(jump.shown.back(), 100);
}

}  // namespace
}  // namespace uninstaller
