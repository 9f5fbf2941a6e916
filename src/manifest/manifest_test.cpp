/*
 * Tests loading the manifest, the warnings made from it, and the time limit on real probes. The
 * Verify tests work in a temporary folder with a fake runner, so the bundled file is real but its
 * version is whatever the test sets. Warning texts are compared mostly in full, so a change of
 * wording in Verify shows up here. Only the last test starts processes, and it is built only where
 * shell scripts can run.
 */
#include "manifest/manifest.h"

#include <filesystem>
#include <map>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/cancel.h"
#include "base/files.h"
#include "platform/environment.h"
#include "testing/support.h"

namespace manifest {
namespace {

using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::IsEmpty;

// Answers by the exact text of the path. A path without an entry fails with "exec: not found", so
// a test sets up only the executables that should answer.
class FakeRunner : public Runner {
 public:
  std::map<std::string, base::Result<std::string>> versions;
  base::Result<std::vector<std::string>> where = std::vector<std::string>{};

  base::Result<std::string> NodeVersion(std::string_view exe) override {
    auto it = versions.find(std::string(exe));
    if (it == versions.end()) return base::Fail("exec: not found");
    return it->second;
  }
  base::Result<std::vector<std::string>> WhereNode() override { return where; }
};

class ManifestTest : public ::testing::Test {
 protected:
  void WriteManifest(std::string_view text) {
    testsupport::WriteFileOrDie(dir_.Join("manifest.json"), text);
  }
  // Must match the path Verify builds, or the fake runner will not know it; so the schemas passed
  // to Verify here use "node" as the folder.
  std::string BundledNode() const {
    return base::JoinPath({dir_.path(), "node", platform::ExeName("node")});
  }
  // The file needs no real program in it: Verify looks only at whether it is there, and the
  // version comes from the fake runner.
  void InstallNode() { testsupport::WriteFileOrDie(BundledNode(), "binary"); }

  testsupport::TempDir dir_;
  FakeRunner runner_;
};

TEST_F(ManifestTest, LoadMissingIsTheSentinel) {
  auto s = Load(dir_.path());
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().Is(ErrManifestMissing));
  // The whole message is compared, which also shows that no path was wrapped around the error.
  EXPECT_EQ(s.error().Message(), "manifest: manifest.json not present in install dir");
}

TEST_F(ManifestTest, LoadReadsFieldsAndWrapsParseErrors) {
  // Has an unknown member, which is ignored, and no "lemonade", which stays empty.
  WriteManifest(R"({"schema_version": 2, "build_time": "t", "node": {"version": "v22.24.0", "dir": "node"}, "openclaw_npm": "2026.3.11", "extra": 1})");
  auto s = Load(dir_.path());
  ASSERT_TRUE(s);
  EXPECT_EQ(s->SchemaVersion, 2);
  EXPECT_EQ(s->Node.version, "v22.24.0");
  EXPECT_EQ(s->Node.dir, "node");
  EXPECT_EQ(s->OpenclawNpm, "2026.3.11");
  EXPECT_EQ(s->Lemonade, "");

  WriteManifest("{broken");
  auto bad = Load(dir_.path());
  ASSERT_FALSE(bad);
  // Only the start is compared, as the rest is the JSON parser's own wording.
  EXPECT_TRUE(bad.error().Message().starts_with(
      "manifest parse " + dir_.Join("manifest.json") + ": "));
}

TEST_F(ManifestTest, VersionComparedTrimmedAndCaseInsensitive) {
  InstallNode();
  // The newline and capital V on this side and the spaces in the schema below both disappear
  // before comparing, leaving "v22.24.0" twice.
  runner_.versions[BundledNode()] = std::string("V22.24.0\n");
  Schema s;
  s.Node = {" v22.24.0 ", "node"};
  EXPECT_THAT(Verify(dir_.path(), runner_, s), IsEmpty());

  runner_.versions[BundledNode()] = std::string("v20.1.0");
  EXPECT_THAT(Verify(dir_.path(), runner_, s),
              ElementsAre(Warning{"node_version_drift",
                                  "bundled node version = \"v20.1.0\", manifest = "
                                  "\" v22.24.0 \" (was the node dir replaced?)"}));

  // A probe that fails has the same code as a wrong version; only the message tells them apart.
  runner_.versions[BundledNode()] = base::Result<std::string>(
      std::unexpected(base::Error("exit status 1")));
  EXPECT_THAT(Verify(dir_.path(), runner_, s),
              ElementsAre(Warning{"node_version_drift",
                                  "could not read bundled node version: exit status 1"}));
}

TEST_F(ManifestTest, SystemNodesOtherThanOursAreReported) {
  InstallNode();
  runner_.versions[BundledNode()] = std::string("v22.24.0");
  runner_.versions["/usr/bin/node"] = std::string("v20.20.2");
  // Our own path in capitals stands for PATH spelling it differently. Lower-casing gives it the
  // same identity as the bundled node, so three paths lead to two warnings.
  std::string upper_own = BundledNode();
  for (char& c : upper_own) c = static_cast<char>(std::toupper(c));
  runner_.where = std::vector<std::string>{upper_own, "/usr/bin/node", "/opt/x/node"};
  Schema s;
  s.Node = {"v22.24.0", "node"};
  const auto warnings = Verify(dir_.path(), runner_, s);
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0].Code, "system_node_present");
  EXPECT_EQ(warnings[0].Message,
            "system PATH contains another Node at /usr/bin/node (v20.20.2). PATH "
            "isolation will prevent the Kirren 340 postinstall hijack, but if "
            "anything still goes wrong, this is the first thing to investigate.");
  // "/opt/x/node" has no entry in the fake runner, so its version is empty but the warning stays.
  EXPECT_TRUE(warnings[1].Message.starts_with(
      "system PATH contains another Node at /opt/x/node (). "));
}

// One Node.js reached through two PATH folders (/bin a link to /usr/bin)
// is one warning and one probe; so is our own reached through a link.
TEST_F(ManifestTest, ANodeReachedThroughALinkedFolderIsReportedOnce) {
  InstallNode();
  runner_.versions[BundledNode()] = std::string("v22.24.0");
  testsupport::WriteFileOrDie(dir_.Join("usr/bin/node"), "binary");
  std::error_code ec;
  std::filesystem::create_directory_symlink(base::FsPath(dir_.Join("usr/bin")), base::FsPath(dir_.Join("bin")), ec);
  // Runs only if the first link worked, so `ec` keeps the first failure for the skip message. Some
  // systems do not let a user create links, and that is no fault of Verify.
  if (!ec) std::filesystem::create_directory_symlink(base::FsPath(dir_.Join("node")), base::FsPath(dir_.Join("ours")), ec);
  if (ec) GTEST_SKIP() << "no directory links here: " << ec.message();
  // The first path is new and gives the warning. The second resolves to the same file and the
  // third to the bundled node, whose identity is in the set from the start, so both are passed
  // over. The warning therefore carries the path that came first.
  runner_.where = std::vector<std::string>{dir_.Join("usr/bin/node"), dir_.Join("bin/node"), dir_.Join("ours/node")};
  Schema s;
  s.Node = {"v22.24.0", "node"};
  const auto warnings = Verify(dir_.path(), runner_, s);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].Message.starts_with("system PATH contains another Node at " + dir_.Join("usr/bin/node")));
}

// The bundled node is not installed, and the fake runner has no version for it either. Asking for
// one would add a "node_version_drift" warning, so the exact list shows that it is not asked. The
// search of PATH goes on regardless.
TEST_F(ManifestTest, MissingNodeComesFirstWithoutVersionWarning) {
  runner_.where = std::vector<std::string>{"/usr/bin/node"};
  Schema s;
  s.Node = {"v22.24.0", "node"};
  const auto warnings = Verify(dir_.path(), runner_, s);
  EXPECT_THAT(warnings, ElementsAre(Field(&Warning::Code, "node_missing"),
                                    Field(&Warning::Code, "system_node_present")));
  EXPECT_TRUE(warnings[0].Message.starts_with("bundled node not found at " +
                                              BundledNode() + ": "));
}

TEST_F(ManifestTest, WhereFindingNothingOrFailingGivesNoSystemWarnings) {
  InstallNode();
  runner_.versions[BundledNode()] = std::string("v1");
  Schema s;
  s.Node = {"v1", "node"};
  EXPECT_THAT(Verify(dir_.path(), runner_, s), IsEmpty());
  // An error from the search ends the same way as the empty list above.
  runner_.where = std::unexpected(base::Error("where failed"));
  EXPECT_THAT(Verify(dir_.path(), runner_, s), IsEmpty());
}

#ifndef _WIN32
// A runtime that never answers (seen under Wine) must not hold the
// program's exit: the probe ends when the program stops it or at its limit.
TEST_F(ManifestTest, AProbeThatNeverAnswersEndsOnStopOrAtItsLimit) {
  const std::string hung = dir_.Join("node");
  // exec makes sleep take over the shell's process, so killing that one process leaves no child
  // behind.
  testsupport::WriteFileOrDie(hung, "#!/bin/sh\nexec sleep 600\n");
  // Without the execute permission the script would fail to start, and the error would not be
  // ErrCanceled.
  std::filesystem::permissions(hung, std::filesystem::perms::owner_all);

  std::stop_source stop;
  // With a limit of an hour, only the stop request can end this probe in reasonable time.
  SystemRunner stopped(stop.get_token(), std::chrono::hours(1));
  // The request must come from another thread because NodeVersion blocks this one. The thread is
  // declared after `stop` and is joined before `stop` is destroyed, so its reference stays valid.
  std::jthread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop.request_stop();
  });
  auto answer = stopped.NodeVersion(hung);
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().Is(base::ErrCanceled)) << answer.error().Message();

  // An empty token can never be stopped, which leaves the 200 ms limit as the only way out.
  SystemRunner limited({}, std::chrono::milliseconds(200));
  answer = limited.NodeVersion(hung);
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().Is(base::ErrCanceled)) << answer.error().Message();
}
#endif

}  // namespace
}  // namespace manifest
