/*
 * Runs the installer against a real child process in place of npm: the fixture makes the test
 * child the "node" and a text file of commands the "npm script". A test writes that script first,
 * then calls the installer, runNpm or EnsureNodeLlamaPrebuilt, which start the child, read its
 * output and pass lines to the progress function. What the child was given, printed or left on
 * disk is then compared with the status, the output and the files in the temporary folder. No
 * registry is contacted, and an addon or DLL is a small text file.
 */
#include "openclaw/installer.h"

#include <atomic>
#include <chrono>
#include <filesystem>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/cancel.h"
#include "base/files.h"
#include "lemonade/backends.h"
#include "openclaw/npm_prefix.h"
#include "openclaw/npm_progress.h"
#include "platform/environment.h"
#include "platform/process.h"
#include "testing/support.h"

namespace openclaw {
namespace {

// A layout whose "node" is the test child and whose "npm script" is a
// test-child script, so npm's behaviour is scripted per test.
class InstallerTest : public ::testing::Test {
 protected:
  // These are names under the temporary folder, nothing is created here. A test that writes no
  // DLLs into VcRuntimeDir therefore has none to copy, and one that writes no addon starts without
  // it.
  void SetUp() override {
    paths_.InstallDir = dir_.Join("install");
    paths_.NodeExe = testsupport::TestChildPath();
    paths_.NpmCli = dir_.Join("npm.testchild");
    paths_.VcRuntimeDir = dir_.Join("vcruntime");
    paths_.OpenclawDir = dir_.Join("openclaw");
  }

  // Must come before the run, since the child reads its commands from this file. A real newline
  // separates two commands; an escaped one (\\n in the C++ text) belongs to what a print command
  // puts out.
  void npmScript(std::string_view commands) { testsupport::WriteFileOrDie(paths_.NpmCli, commands); }

  std::vector<std::string> lines_;
  // Copies the line into a string of its own, so the tests can compare it after the run, whatever
  // buffer the view pointed into.
  ProgressFunc progress_ = [this](std::string_view line) { lines_.emplace_back(line); };
  testsupport::TempDir dir_;
  Paths paths_;
};

TEST_F(InstallerTest, InstallPinsTheVersionAndPassesNpmOutputOn) {
  // "args" echoes the arguments that follow the script. The print then gives one line ended by CR
  // LF and one with no end at all: the CR must be dropped, and "last" must still be delivered when
  // the output closes.
  npmScript("args\nprint warn\\r\\nlast");
  RunOutput out = NewNpmInstaller(paths_).Install("", progress_);
  ASSERT_TRUE(out.status) << out.status.error().Message();
  const std::vector<std::string> want = {"install", "--prefix", paths_.OpenclawDir,
                                         "openclaw@2026.3.11", "warn", "last"};
  EXPECT_EQ(lines_, want);
  EXPECT_EQ(out.output, "install\n--prefix\n" + paths_.OpenclawDir +
                            "\nopenclaw@2026.3.11\nwarn\nlast\n");
  // The prefix is prepared as part of the install, and the empty version has become the pinned one
  // here as well as on the command line.
  EXPECT_EQ(base::ReadFile(base::JoinPath({paths_.OpenclawDir, "package.json"})).value(),
            prefixPackageJSON("2026.3.11"));
  EXPECT_NE(prefixPackageJSON("1.2.3").find(R"("libsignal": "6.0.0")"), std::string::npos);
  EXPECT_EQ(NpmInstallArgsFor(paths_, "1.0.0").back(), "openclaw@1.0.0");
}

#ifndef _WIN32
// A quit during the install ends npm with what it started, at once; the
// install fails as cancelled. (testchild starts grandchildren on Linux.)
TEST_F(InstallerTest, ACancelledInstallEndsNpmAndItsChildrenAtOnce) {
  // Both processes would stay for 60 seconds, so an install that returns within the 3 seconds
  // allowed below was ended by the cancellation and not by the script running out.
  npmScript("print fetching\\n\ngrandchild 60000\nsleep 60000");
  std::atomic<bool> quit{false};
  NpmInstaller installer = NewNpmInstaller(paths_);
  installer.cancelled = [&] { return quit.load(); };
  int grandchild = 0;
  const ProgressFunc progress = [&](std::string_view line) {
    if (line.starts_with("grandchild ")) {
      // "grandchild " is 11 characters long, so "grandchild 4711" leaves "4711", the process id.
      grandchild = std::stoi(std::string(line.substr(11)));
      quit = true;  // npm is fetching: the user quits
    }
  };
  const auto from = std::chrono::steady_clock::now();
  RunOutput out = installer.Install("", progress);
  EXPECT_LT(std::chrono::steady_clock::now() - from, std::chrono::seconds(3));
  ASSERT_FALSE(out.status);
  EXPECT_TRUE(out.status.error().Is(base::ErrCanceled)) << out.status.error().Message();
  // Shows that the line with the id was really seen; with 0 the check that follows would not be
  // asking about the grandchild.
  ASSERT_GT(grandchild, 0);
  // Polled, because the grandchild may still show as running for a moment after Install has
  // returned.
  EXPECT_TRUE(testsupport::Eventually([&] { return !platform::IsProcessRunning(grandchild); }));
}
#endif

// Through a link npm would record the tree against the link's path and
// not recognise it on the next install: it is given the real folder.
TEST_F(InstallerTest, APrefixReachedThroughALinkIsGivenAsItsRealFolder) {
  ASSERT_TRUE(base::MakeDirs(dir_.Join("elsewhere/openclaw")));
  std::error_code ec;
  std::filesystem::create_directory_symlink(base::FsPath(dir_.Join("elsewhere/openclaw")),
                                            base::FsPath(paths_.OpenclawDir), ec);
  // Creating a link can be refused, for instance on Windows without the privilege for it; that
  // says nothing about the installer, so the test is skipped.
  if (ec) GTEST_SKIP() << "no directory links here: " << ec.message();
  npmScript("args");
  RunOutput out = NewNpmInstaller(paths_).Install("", {});
  ASSERT_TRUE(out.status) << out.status.error().Message();
  // canonical also resolves links in the temporary folder's own path. Comparing with the plain
  // joined path would fail on a machine where that folder is itself reached through a link.
  const std::string real = base::PathText(std::filesystem::canonical(base::FsPath(dir_.Join("elsewhere/openclaw"))));
  EXPECT_EQ(out.output, "install\n--prefix\n" + real + "\nopenclaw@2026.3.11\n");
  EXPECT_TRUE(base::Exists(dir_.Join("elsewhere/openclaw/package.json")));
}

// npm's request lines reach neither the log nor the page; their count does.
TEST_F(InstallerTest, NpmRequestLinesAreShownAsACount) {
  std::string script;
  // Each address names a different archive, p-1.tgz to p-25.tgz, because repeated ones are counted
  // once. The first 24 give no line; the 25th brings the set to 25, a multiple of
  // kNpmProgressEvery, and gives the single count line.
  for (std::size_t n = 1; n <= kNpmProgressEvery; ++n) {
    script += fmt::format("print npm http fetch GET 200 https://registry.npmjs.org/p/-/p-{}.tgz 3ms\\n\n", n);
  }
  // The summary does not start with "npm http ", so it passes unchanged.
  npmScript(script + "print added 25 packages in 2s");
  RunOutput out = NewNpmInstaller(paths_).Install("", progress_);
  ASSERT_TRUE(out.status) << out.status.error().Message();
  EXPECT_EQ(lines_, (std::vector<std::string>{"npm: 25 packages fetched so far", "added 25 packages in 2s"}));
  EXPECT_EQ(out.output, "npm: 25 packages fetched so far\nadded 25 packages in 2s\n");
  // Without this log level npm would print no request lines, and there would be nothing to count.
  EXPECT_NE(base::ReadFile(base::JoinPath({paths_.OpenclawDir, ".npmrc"})).value().find("loglevel=http\n"),
            std::string::npos);
}

TEST_F(InstallerTest, NpmFailureKeepsItsOutput) {
  // This line starts with "npm " but not with "npm http ", so it is kept as error text and not
  // taken for a request.
  npmScript("print npm error code E404\\n\nexit 1");
  RunOutput out = NewNpmInstaller(paths_).Install("9.9.9", {});
  ASSERT_FALSE(out.status);
  EXPECT_EQ(out.status.error().Message(), "exit status 1");
  EXPECT_EQ(out.output, "npm error code E404\n");
}

TEST_F(InstallerTest, NpmSeesOnlyTheIsolatedEnvironment) {
  testsupport::ScopedEnv env;
  // Node.js reads its options from this variable too, so one inherited from the user's session
  // would change how the bundled npm runs.
  env.Set("NODE_OPTIONS", "--inspect");
  npmScript("env");
  RunOutput out = runNpm({paths_.NpmCli}, {}, paths_);
  ASSERT_TRUE(out.status);
  // PATH is the first variable the child lists, and the folder of the bundled node is the first in
  // it, so a "node" looked up by name is found there before one of the system's.
  EXPECT_TRUE(out.output.starts_with("PATH=" + base::DirName(paths_.NodeExe) +
                                     std::string(platform::kPathListSeparator)))
      << out.output.substr(0, 200);
  EXPECT_EQ(out.output.find("NODE_OPTIONS"), std::string::npos);
}

TEST_F(InstallerTest, StartFailureIsAnError) {
  paths_.NodeExe = dir_.Join("missing-node");
  RunOutput out = runNpm({"x"}, {}, paths_);
  EXPECT_FALSE(out.status);
  EXPECT_EQ(out.output, "");
}

TEST_F(InstallerTest, PresentAddonRunsNoNpm) {
  // The script leaves a marker file, so a run of npm would show even if it printed nothing.
  npmScript("touch " + dir_.Join("npm-ran"));
  const std::string addon = NodeLlamaPrebuiltBinPath(paths_);
  testsupport::WriteFileOrDie(addon, "addon");
  // With the DLLs already beside the addon there is nothing to copy, which is why the one
  // "present" line is all that is expected.
  for (std::string_view dll : lemonade::VCRuntimeDLLs) {
    testsupport::WriteFileOrDie(base::JoinPath({base::DirName(addon), dll}), "dll");
  }
  ASSERT_TRUE(EnsureNodeLlamaPrebuilt(progress_, paths_));
  EXPECT_EQ(lines_, std::vector<std::string>{"[node-llama-cpp] prebuilt binary present — ok."});
  EXPECT_FALSE(base::Exists(dir_.Join("npm-ran")));
}

TEST_F(InstallerTest, PresentAddonGetsTheRuntimeDLLsFirst) {
  const std::string addon = NodeLlamaPrebuiltBinPath(paths_);
  testsupport::WriteFileOrDie(addon, "addon");
  for (std::string_view dll : lemonade::VCRuntimeDLLs) {
    // Each DLL holds its own name as content, so reading one back below shows that the right file
    // was copied under the right name.
    testsupport::WriteFileOrDie(base::JoinPath({paths_.VcRuntimeDir, dll}), std::string(dll));
  }
  ASSERT_TRUE(EnsureNodeLlamaPrebuilt(progress_, paths_));
  // The order matters: the DLLs are put in place before the addon is reported as present.
  EXPECT_EQ(lines_, (std::vector<std::string>{
                        "[node-llama-cpp] co-located 3 VC++ runtime DLL(s) beside the prebuilt.",
                        "[node-llama-cpp] prebuilt binary present — ok."}));
  EXPECT_EQ(base::ReadFile(base::JoinPath({base::DirName(addon), "MSVCP140.dll"})).value(),
            "MSVCP140.dll");
}

// Neither the addon nor the offline package exists. The call fails before an attempt is made, so
// no progress line appears, and the error can still be recognised as ErrNotExist behind its longer
// message.
TEST_F(InstallerTest, MissingOfflinePackageIsFatalForTheAddon) {
  auto ensured = EnsureNodeLlamaPrebuilt(progress_, paths_);
  ASSERT_FALSE(ensured);
  EXPECT_TRUE(ensured.error().Is(base::ErrNotExist));
  EXPECT_TRUE(ensured.error().Message().starts_with(
      "node-llama-cpp prebuilt binary missing and bundled offline package not found at " +
      NodeLlamaPrebuiltTgz(paths_) + ": "));
  EXPECT_TRUE(lines_.empty());
}

TEST_F(InstallerTest, OfflineRestoreInstallsTheAddon) {
  testsupport::WriteFileOrDie(NodeLlamaPrebuiltTgz(paths_), "tgz");
  // Creating the addon's file stands for the unpacking; the package's content is not read here, so
  // "tgz" will do.
  npmScript("touch " + NodeLlamaPrebuiltBinPath(paths_));
  ASSERT_TRUE(EnsureNodeLlamaPrebuilt(progress_, paths_));
  EXPECT_EQ(lines_.back(), "[node-llama-cpp] prebuilt binary restored from offline copy.");
  EXPECT_TRUE(base::Exists(NodeLlamaPrebuiltBinPath(paths_)));
}

TEST_F(InstallerTest, OfflineInstallThatLeavesNoAddonIsRetriedThreeTimes) {
  testsupport::WriteFileOrDie(NodeLlamaPrebuiltTgz(paths_), "tgz");
  // The script ends with success but creates no addon. Success is thus judged by the file being
  // there, not by npm's exit status.
  npmScript("print added 1 package\\n");
  auto ensured = EnsureNodeLlamaPrebuilt(progress_, paths_);
  ASSERT_FALSE(ensured);
  const std::string absent = "offline install reported success but " +
                             NodeLlamaPrebuiltBinPath(paths_) + " still absent";
  EXPECT_EQ(ensured.error().Message(),
            "could not restore node-llama-cpp prebuilt binary from offline package: " + absent);
  std::vector<std::string> failures;
  for (const auto& line : lines_) {
    // Other lines, such as npm's own output, may come between the attempts; picking out these
    // keeps the comparison to their number, order and text.
    if (line.find("offline restore attempt") != std::string::npos) failures.push_back(line);
  }
  EXPECT_EQ(failures, (std::vector<std::string>{
                          "[node-llama-cpp] offline restore attempt 1/3 failed: " + absent,
                          "[node-llama-cpp] offline restore attempt 2/3 failed: " + absent,
                          "[node-llama-cpp] offline restore attempt 3/3 failed: " + absent}));
}

}  // namespace
}  // namespace openclaw
