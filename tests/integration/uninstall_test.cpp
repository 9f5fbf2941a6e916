// The uninstaller run as a user would, in a home of the test's own laid
// out adversarially; each test checks that everything outside the targets
// is unchanged afterwards, byte for byte.
#include <chrono>
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/files.h"
#include "common/winreg/winreg.h"
#include "platform/process.h"
#include "testing/support.h"
#include "uninstall_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAreArray;
using uninstalltest::Diff;
using uninstalltest::Take;

// Runs the real Uninstall binary as a child process against a throwaway home and judges it by exit
// code, printed lines, surviving processes and what is left on disk. A test first lays an install
// folder, adds program data where it needs some, and only then takes a snapshot, so that the later
// comparison shows the uninstaller's changes alone. Part of the deletion goes on after the
// uninstaller has exited, so files are polled for, or the deleting process waited out, before a
// second snapshot is trusted. The temporary root belongs to the fixture object, which GoogleTest
// builds anew for each test, so nothing carries over between tests.
class UninstallTest : public ::testing::Test {
 protected:
  // A fatal failure in here makes GoogleTest skip the test body, so no uninstaller is run against
  // a half-built home.
  void SetUp() override {
    for (const char* d : {"home/Documents", "home/Downloads", "home/.config", "home/.local/share/applications",
                          "home/.cache/huggingface/hub"}) {
      ASSERT_TRUE(base::MakeDirs(root_.Join(d)));
    }
    testsupport::WriteFileOrDie(home() + "/Documents/thesis.txt", "the user's own work");
    // A bystander in the very folder where layData puts the program's menu entries: clearing that
    // folder as a whole, and not by entry, would show up in the snapshot comparison.
    testsupport::WriteFileOrDie(home() + "/.local/share/applications/editor.desktop", "[Desktop Entry]\n");
  }
  std::string home() const { return root_.Join("home"); }
  // The data folder as it follows from HOME alone. RunUninstall builds the child's environment
  // from PATH and HOME, so no XDG variable of the developer's session can move it.
  std::string appDir() const { return home() + "/.local/share/Tolvane/Openclaw"; }

  // Data the program writes: settings, logs, ledgers, the agent's state,
  // the registry store and the menu entries.
  void layData(const std::string& installDir) {
    ASSERT_TRUE(base::MakeDirs(appDir() + "/config"));
    ASSERT_TRUE(base::MakeDirs(appDir() + "/logs"));
    ASSERT_TRUE(base::MakeDirs(home() + "/.openclaw/agents/main"));
    testsupport::WriteFileOrDie(appDir() + "/config/settings.json", "{}");
    testsupport::WriteFileOrDie(appDir() + "/logs/tolvane.log", "log");
    testsupport::WriteFileOrDie(home() + "/.openclaw/agents/main/history.jsonl", "{}");
    // The registry store is written by this process, not by a child, so HOME has to point at the
    // test's home here too. The XDG variables are cleared for the same reason: the store must land
    // where the uninstaller, which is started without them, will look.
    testsupport::ScopedEnv env;
    env.Set("HOME", home());
    env.Set("XDG_CONFIG_HOME", std::nullopt);
    env.Set("XDG_DATA_HOME", std::nullopt);
    ASSERT_TRUE(winreg::Write({.KeyName = std::string(winreg::kProductKeyName),
                               .DisplayName = "Tolvane Nimbo Drovet",
                               .UninstallExe = installDir + "/Uninstall"}));
    testsupport::WriteFileOrDie(home() + "/.local/share/applications/tolvane-nimbo-drovet.desktop", "[Desktop Entry]\n");
    testsupport::WriteFileOrDie(home() + "/.local/share/applications/tolvane-nimbo-drovet-uninstall.desktop",
                                "[Desktop Entry]\n");
    ASSERT_TRUE(base::MakeDirs(home() + "/.config/autostart"));
    testsupport::WriteFileOrDie(home() + "/.config/autostart/TolvaneOpenclaw.desktop", "[Desktop Entry]\n");
  }

  // Waits until the deferred deletion has removed `path`.
  static bool gone(const std::string& path) {
    // symlink_status looks at the link itself, so a link whose target has vanished still counts as
    // present. A plain exists() would follow it and report the path as gone too early.
    return testsupport::Eventually([&] { return !fs::exists(fs::symlink_status(base::FsPath(path))); }, 20s);
  }

  // Parent of the home and of the places outside it that tests add, such as "elsewhere" or
  // "usr/lib/nodejs". Snapshots start here, so damage outside the home is seen as well.
  testsupport::TempDir root_;
};

TEST_F(UninstallTest, RemovesOnlyWhatIsOursWhateverTheFolderNamesAndLinks) {
  // Quotes, brackets, blanks, $, backticks and non-ASCII letters.
  const std::string install = home() + "/Apps/Tolvane [beta] $HOME `id` O'Brien’s Zoë";
  uninstalltest::LayInstall(install);
  // A file the release does not ship. It must survive, and with it the install folder that holds
  // it.
  testsupport::WriteFileOrDie(install + "/my notes.txt", "kept");
  layData(install);
  // A link inside the data folder pointing at the user's documents.
  fs::create_directory_symlink(base::FsPath(home() + "/Documents"), base::FsPath(appDir() + "/workspace"));
  // Taken after the link was made, so the link is itself an entry expected to go, while the
  // documents behind it are recorded only under their own path.
  const auto before = Take(root_.path());

  auto run = uninstalltest::RunUninstall(install, home(), {"--silent"});
  ASSERT_EQ(run.code, 0) << run.output;
  EXPECT_THAT(run.output, HasSubstr("[INFO] Lemonade path preserved: " + home() +
                                    "/.local/share/lemonade_server — user-managed (not installed via Tolvane wizard)"));
  // Exit code 0 does not mean the files are gone yet. Without these waits the second snapshot
  // could catch the deletion halfway.
  ASSERT_TRUE(gone(appDir()));
  ASSERT_TRUE(gone(install + "/Uninstall"));
  EXPECT_TRUE(gone(home() + "/.local/share/Tolvane"));  // emptied parent of ours

  // What changed is exactly our files; the user's note, the documents
  // behind the link and the folder holding the note stay.
  std::vector<std::string> ours;
  for (const auto& [path, what] : before) {
    // The trailing slash in "home/.config/autostart/" matters: the entry inside is ours, but the
    // folder itself has to stay. "home/.local/share/Tolvane" has no slash, so that folder is
    // expected to go along with its contents.
    const bool inData = path.starts_with("home/.local/share/Tolvane") || path.starts_with("home/.openclaw") ||
                        path.starts_with("home/.config/tolvane-nimbo-drovet") ||
                        path.starts_with("home/.config/autostart/") ||
                        path.starts_with("home/.local/share/applications/tolvane-nimbo-drovet");
    // The search for a slash starts after "home/Apps/", which leaves out the install folder
    // itself. For example "home/Apps/X" has no further slash and must stay, while
    // "home/Apps/X/node" has one and must go.
    const bool shipped = path.starts_with("home/Apps/") && !path.ends_with("my notes.txt") &&
                         path.find('/', std::string("home/Apps/").size()) != std::string::npos;
    if (inData || shipped) ours.push_back("- " + path);
  }
  // An exact match in any order. The expected list holds only "- " lines, so a file that was
  // altered ("~ ") or left behind as new ("+ ") fails the test just as a missing or surplus
  // removal does.
  EXPECT_THAT(Diff(before, Take(root_.path())), UnorderedElementsAreArray(ours));
  EXPECT_EQ(base::ReadFile(home() + "/Documents/thesis.txt").value_or(""), "the user's own work");
  EXPECT_EQ(base::ReadFile(install + "/my notes.txt").value_or(""), "kept");
}

TEST_F(UninstallTest, AnInstallInDownloadsOrTheHomeFolderLeavesThatFolder) {
  for (const std::string& install : {home() + "/Downloads", home()}) {
    SCOPED_TRACE(install);
    uninstalltest::LayInstall(install);
    // Taken anew in each pass, after the install is laid, so what the first pass removed from
    // Downloads does not count against the second.
    const auto before = Take(root_.path());
    auto run = uninstalltest::RunUninstall(install, home(), {"--silent"});
    ASSERT_EQ(run.code, 0) << run.output;
    EXPECT_THAT(run.output, HasSubstr("[INFO] install folder \"" + install +
                                      "\" is a known user/system folder — removing shipped items only"));
    ASSERT_TRUE(gone(install + "/Uninstall"));
    ASSERT_TRUE(gone(install + "/node"));
    // The two waits above cover only Uninstall and node. Waiting until no process mentions the
    // home lets the remaining shipped items go before the comparison.
    ASSERT_TRUE(uninstalltest::DeletionEnded(home())) << ::testing::PrintToString(testsupport::processesMentioning(home()));
    EXPECT_TRUE(base::Exists(install));
    for (const std::string& change : Diff(before, Take(root_.path()))) {
      const std::string rel = base::PathText(base::FsPath(install).lexically_relative(base::FsPath(root_.path())));
      // Cuts the two-character mark, the folder and one slash. With the install in Downloads, "-
      // home/Downloads/node/node" loses 2 + 14 + 1 = 17 characters and leaves "node/node".
      const std::string name = change.substr(2 + rel.size() + 1);
      EXPECT_TRUE(change.starts_with("- " + rel + "/")) << change;
      EXPECT_THAT((std::vector<std::string>{"Uninstall", "TolvaneNimboDrovet", "manifest.json", "release.json",
                                            "node", "node/node", "offline", "offline/addon.node", "icons",
                                            "icons/icon-256.png"}),
                  ::testing::Contains(name))
          << change;
    }
  }
}

TEST_F(UninstallTest, WithoutADisplayItAsksOnTheTerminalAndNoAnswerChangesNothing) {
  const std::string install = home() + "/Apps/Tolvane";
  uninstalltest::LayInstall(install);
  layData(install);
  const auto before = Take(root_.path());
  auto run = uninstalltest::RunUninstall(install, home(), {});  // standard input at its end
  // An unanswered question counts as a cancel, which is a normal end and not an error.
  EXPECT_EQ(run.code, 0);
  EXPECT_THAT(run.output, HasSubstr("Will remove Tolvane Nimbo Drovet and all installed data:\n"));
  EXPECT_THAT(run.output, HasSubstr("[OK/Cancel] Type \"ok\" to go on: "));
  // No deletion was started: it would run on after the uninstaller.
  EXPECT_THAT(testsupport::processesMentioning(home()), IsEmpty());
  EXPECT_THAT(Diff(before, Take(root_.path())), IsEmpty());
}

TEST_F(UninstallTest, RefusesASourceCheckoutAndANodeLinkOutsideChangingNothing) {
  // A source checkout: ".git" two levels above the install folder.
  const std::string checkout = root_.Join("src/project");
  // The install goes to build/bin below this folder, so the search upwards has to pass "build"
  // before it meets ".git".
  ASSERT_TRUE(base::MakeDirs(checkout + "/.git"));
  uninstalltest::LayInstall(checkout + "/build/bin");
  // An install whose node folder is a link to the system's Node.js.
  const std::string install = home() + "/Apps/Tolvane";
  uninstalltest::LayInstall(install);
  ASSERT_TRUE(base::MakeDirs(root_.Join("usr/lib/nodejs")));
  testsupport::WriteFileOrDie(root_.Join("usr/lib/nodejs/node"), "the system's node");
  // LayInstall made a real node folder, and a link cannot be created where a folder already
  // stands.
  fs::remove_all(base::FsPath(install + "/node"));
  fs::create_directory_symlink(base::FsPath(root_.Join("usr/lib/nodejs")), base::FsPath(install + "/node"));
  layData(install);
  const auto before = Take(root_.path());

  auto dev = uninstalltest::RunUninstall(checkout + "/build/bin", home(), {"--silent", "--with-lemonade"});
  EXPECT_EQ(dev.code, 0);
  EXPECT_THAT(dev.output, HasSubstr("Refusing to uninstall — looks like a developer workspace.\n\nDetected: " +
                                    checkout + "/.git\n"));
  auto linked = uninstalltest::RunUninstall(install, home(), {"--silent"});
  EXPECT_EQ(linked.code, 0);
  EXPECT_THAT(linked.output, HasSubstr("Symlink:  " + install + "/node\nTarget:   " + root_.Join("usr/lib/nodejs")));
  // No deletion was started by mistake: it would run on after the uninstaller.
  EXPECT_THAT(testsupport::processesMentioning(home()), IsEmpty());
  EXPECT_THAT(Diff(before, Take(root_.path())), IsEmpty());
}

TEST_F(UninstallTest, LedgersDecideWhichModelsGoAndDamagedOnesCountAsEmpty) {
  const std::string hub = home() + "/.cache/huggingface/hub";
  const std::string install = home() + "/Apps/Tolvane";
  const struct {
    const char* name;
    const char* models;
    const char* daemons;
    // Only whether this is empty is used further down: empty means that the Qwen hub folder must
    // still be there after the run.
    std::vector<std::string> removed;  // hub folders removed
    const char* line;
  } cases[] = {
      {"ours and one pulled elsewhere",
       R"({"models":[{"backend":"lemonade","id":"Qwen3.5-0.8B-GGUF"},{"backend":"lemonade","id":"Gone-GGUF"}]})",
       R"({"daemons":[{"name":"lemonade"}]})", {"models--unsloth--Qwen3.5-0.8B-GGUF"},
       "[INFO] model Gone-GGUF: no hub directory found (already removed?)"},
      {"damaged", "{not json", "\x01\x02", {},
       "[INFO] models: ledger lists none installed by Tolvane — HuggingFace cache left untouched"},
      {"missing", nullptr, nullptr, {},
       "[INFO] models: ledger lists none installed by Tolvane — HuggingFace cache left untouched"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    uninstalltest::LayInstall(install);
    layData(install);
    // A null pointer writes no file at all, which differs from a damaged one. The ledgers of the
    // previous case are gone by then, because each pass waits for the data folder to disappear.
    if (c.models != nullptr) testsupport::WriteFileOrDie(appDir() + "/config/installed-models.json", c.models);
    if (c.daemons != nullptr) testsupport::WriteFileOrDie(appDir() + "/config/installed-daemons.json", c.daemons);
    // Both models are on disk in every case, so the ledger alone makes the difference. "Gone-GGUF"
    // gets no folder, which leads to the "no hub directory found" line in the first case.
    for (const char* model : {"models--unsloth--Qwen3.5-0.8B-GGUF", "models--someone--Their-Own-GGUF"}) {
      testsupport::WriteFileOrDie(hub + "/" + model + "/blobs/weights", "weights");
    }
    ASSERT_TRUE(base::MakeDirs(home() + "/.local/share/lemonade_server/bin"));
    auto run = uninstalltest::RunUninstall(install, home(), {"--silent", "--with-lemonade"});
    ASSERT_EQ(run.code, 0) << run.output;
    EXPECT_THAT(run.output, HasSubstr(c.line));
    ASSERT_TRUE(gone(appDir()));
    // The forced removal takes the server whatever the ledgers say; the
    // user's own model is never touched.
    EXPECT_FALSE(base::Exists(home() + "/.local/share/lemonade_server"));
    EXPECT_EQ(base::ReadFile(hub + "/models--someone--Their-Own-GGUF/blobs/weights").value_or(""), "weights");
    // In the first case the list has one name, so the folder must not exist. In the other two it
    // is empty, so the folder must have been kept.
    EXPECT_EQ(base::Exists(hub + "/models--unsloth--Qwen3.5-0.8B-GGUF"), c.removed.empty());
    fs::remove_all(base::FsPath(hub + "/models--unsloth--Qwen3.5-0.8B-GGUF"));
    // The next pass lays its install at the same path. A deletion still under way from this pass
    // could take the new files with it.
    ASSERT_TRUE(gone(install));
  }
}

TEST_F(UninstallTest, EndsOurNodeButNotAnotherProgramsAndRejectsUnknownSwitches) {
  const std::string install = home() + "/Apps/Tolvane";
  // The node file laid here is plain text, so it is replaced by a copy of sleep to get a process
  // whose executable really lies in the install folder.
  uninstalltest::LayInstall(install);
  // Our gateway's Node.js and someone else's, both named "node".
  fs::copy_file("/bin/sleep", base::FsPath(install + "/node/node"), fs::copy_options::overwrite_existing);
  ASSERT_TRUE(base::MakeDirs(root_.Join("elsewhere")));
  fs::copy_file("/bin/sleep", base::FsPath(root_.Join("elsewhere/node")));
  // Sleeping 300 seconds outlasts the 60-second wait below, so an end seen there is not the
  // process finishing by itself.
  auto ours = platform::Child::Start({.exe = install + "/node/node", .args = {"300"}});
  auto theirs = platform::Child::Start({.exe = root_.Join("elsewhere/node"), .args = {"300"}});
  ASSERT_TRUE(ours && theirs);

  auto bad = uninstalltest::RunUninstall(install, home(), {"--purge"});
  EXPECT_EQ(bad.code, 2);
  EXPECT_THAT(bad.output, HasSubstr("Usage of Uninstall:"));
  // The unknown switch has to be turned down before anything is ended, so our process must have
  // lived through this run.
  EXPECT_TRUE(platform::IsProcessRunning(ours->Pid()));

  auto run = uninstalltest::RunUninstall(install, home(), {"--silent"});
  ASSERT_EQ(run.code, 0) << run.output;
  // A wait that runs out yields 0 through value_or, which is not -1, so a process that was never
  // killed fails here too.
  EXPECT_EQ(testsupport::WaitAtMost(*ours, std::chrono::seconds(60), "ours").value_or(0), -1);  // killed
  EXPECT_TRUE(platform::IsProcessRunning(theirs->Pid()));
  ASSERT_TRUE(gone(install));
}

// The opt-in ends the LLM server the program installed (its folder goes
// with it), never one the user runs from elsewhere under the same name.
TEST_F(UninstallTest, TheServerOptInEndsOnlyTheServerInTheProgramsServerFolder) {
  const std::string install = home() + "/Apps/Tolvane";
  uninstalltest::LayInstall(install);
  const std::string serverDir = home() + "/.local/share/lemonade_server";
  ASSERT_TRUE(base::MakeDirs(serverDir));
  // The same program name in another folder: only the path of the executable tells the two servers
  // apart.
  ASSERT_TRUE(base::MakeDirs(root_.Join("gpu-tools")));
  fs::copy_file("/bin/sleep", base::FsPath(serverDir + "/lemond"));
  fs::copy_file("/bin/sleep", base::FsPath(root_.Join("gpu-tools/lemond")));
  auto ours = platform::Child::Start({.exe = serverDir + "/lemond", .args = {"300"}});
  auto theirs = platform::Child::Start({.exe = root_.Join("gpu-tools/lemond"), .args = {"300"}});
  ASSERT_TRUE(ours && theirs);

  // No data or ledgers were laid in this test, so the switch alone has to be enough to end the
  // server and remove its folder.
  auto run = uninstalltest::RunUninstall(install, home(), {"--silent", "--with-lemonade"});
  ASSERT_EQ(run.code, 0) << run.output;
  EXPECT_EQ(testsupport::WaitAtMost(*ours, std::chrono::seconds(60), "ours").value_or(0), -1);  // killed
  EXPECT_TRUE(platform::IsProcessRunning(theirs->Pid())) << "a server the user runs elsewhere was ended";
  EXPECT_FALSE(base::Exists(serverDir));
}

}  // namespace
