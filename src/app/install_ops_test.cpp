// The install pipeline's own rules over doubles: one install at a time,
// where a failing step stops it and what it says. The whole pipeline
// against the real release, server and agent runs in the integration
// tests.
#include <filesystem>
#include <future>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/app.h"
#include "app/ci_hook.h"
#include "app/stack_turn.h"
#include "app/test_doubles.h"
#include "base/files.h"
#include "common/uninstall/ledger.h"
#include "openclaw/paths.h"
#include "lemonade/paths.h"
#include "net/server.h"
#include "setup/release_data.h"

namespace app {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// An installer that prints one line and ends as told, after `release`
// when one is set.
class FakeSetup final : public setup::Installer {
 public:
  setup::RunOutput Run(const setup::ProgressFunc&) override {
    ++runs;
    if (release.valid()) release.wait();
    if (!error.empty()) return {"setup output\n", base::Fail(error)};
    if (!landsServer.empty()) testsupport::WriteFileOrDie(landsServer, "");
    return {"setup output\n", {}};
  }
  std::atomic<int> runs{0};
  std::string error;
  std::string landsServer;  // the server's program, written by a good run
  std::shared_future<void> release;
};

class FakeAgentInstaller final : public openclaw::Installer {
 public:
  openclaw::RunOutput Install(std::string_view version, const openclaw::ProgressFunc&) override {
    ++runs;
    std::lock_guard lock(mu);
    versions.emplace_back(version);
    return {"npm output\n", {}};
  }
  openclaw::RunOutput InstallInto(const std::string&, std::string_view version,
                                  const openclaw::ProgressFunc& progress) override {
    return Install(version, progress);
  }
  std::atomic<int> runs{0};
  std::mutex mu;
  std::vector<std::string> versions;  // guarded by mu
};

// Runs the app over doubles and collects the pipeline's progress lines. By default Git is present
// and the harness has the server's executable in place, so a test changes only the part it is
// about.
class InstallOpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The short wait lets a server that never answers fail after 300 ms instead of holding up the
    // test.
    h.app.withInstaller(agent)
        .withSetupInstallers(git, server)
        .withGitDetector([this] { return gitThere.load(); })
        .withServerReadyWait(300ms);
    // RunInstall does its work in a job, so lines can arrive while the test's own thread is
    // running; hence the lock here and around each read of lines.
    setCIInstallHook([this](std::string_view line) {
      std::lock_guard lock(mu);
      lines.emplace_back(line);
    });
  }
  // The hook is set through a free function and captures this, so it must be gone before the
  // fixture is destroyed.
  void TearDown() override { setCIInstallHook(nullptr); }

  apptest::Harness h;
  std::shared_ptr<FakeSetup> git = std::make_shared<FakeSetup>();
  std::shared_ptr<FakeSetup> server = std::make_shared<FakeSetup>();
  std::shared_ptr<FakeAgentInstaller> agent = std::make_shared<FakeAgentInstaller>();
  // Atomic because the detector may read it from the job while the test holds the fixture.
  std::atomic<bool> gitThere{true};
  std::mutex mu;
  std::vector<std::string> lines;  // guarded by mu
};

TEST_F(InstallOpsTest, ASecondInstallWhileOneRunsIsRefused) {
  auto shell = std::make_shared<apptest::RecordingShell>();
  h.app.startup(shell);
  gitThere = false;
  std::promise<void> go;
  // The installer blocks on this future until go is set, which keeps the install slot taken for
  // the refusals below.
  git->release = go.get_future().share();
  // The error ends the pipeline at step 1 once released, so no later step has to be prepared.
  git->error = "stop here";

  ASSERT_TRUE(h.app.RunInstall().success);
  ASSERT_TRUE(testsupport::Eventually([&] { return git->runs == 1; }));
  // Both entry points compete for the same slot: RunInstall refuses in its immediate answer,
  // before any job is queued, and RunBootstrap before it takes a stack turn.
  for (const InstallResult& refused : {h.app.RunInstall(), h.app.RunBootstrap()}) {
    EXPECT_FALSE(refused.success);
    EXPECT_EQ(refused.error, "an install is already running");
  }
  const EnsureLemonadeResult ensure = h.app.EnsureLemonade();
  EXPECT_FALSE(ensure.success);
  EXPECT_EQ(ensure.error, "an install is already running");

  go.set_value();
  // The job frees the slot before it emits this event, so the RunBootstrap below can't be refused
  // once the event is seen.
  ASSERT_TRUE(testsupport::Eventually([&] { return !shell->Events("install:done").empty(); }));
  EXPECT_EQ(shell->Events("install:done")[0].second["error"], "git install: stop here");
  // Free again once the first has answered.
  EXPECT_EQ(h.app.RunBootstrap().error, "git install: stop here");
  // One run from the first install and one from the last RunBootstrap, whose wait returns at once
  // because the future is already set. The three refused calls add none.
  EXPECT_EQ(git->runs, 2);
  // RunBootstrap hands its result back directly and emits no event, so the count stays at one.
  EXPECT_EQ(shell->Events("install:done").size(), 1u);
}

TEST_F(InstallOpsTest, AFailedGitInstallStopsBeforeTheServer) {
  gitThere = false;
  git->error = "exit status 1";
  const InstallResult r = h.app.RunBootstrap();
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.error, "git install: exit status 1");
  // The installer's output joins the log before its status is checked, so a failed run keeps it
  // too.
  EXPECT_EQ(r.log, "setup output\n");
  EXPECT_EQ(server->runs, 0);
  std::lock_guard lock(mu);
  // ElementsAre allows exactly these two lines, so nothing more was reported after the failure.
  EXPECT_THAT(lines, ElementsAre(HasSubstr("[git] not found on PATH — installing pinned Git for Windows 2.46.0"),
                                 "[git] install failed: exit status 1"));
}

TEST_F(InstallOpsTest, AServerThatNeverAnswersIsStoppedAndNamed) {
  h.runner->serverComesUp = false;
  const InstallResult r = h.app.RunBootstrap();
  EXPECT_FALSE(r.success);
  // The 15s is fixed text in the message; the wait itself is the fixture's 300 ms.
  EXPECT_EQ(r.error, "lemonade not ready within 15s for backend ensure");
  // One stop and no live process: the child started for the backend check is stopped before the
  // error is returned.
  EXPECT_EQ(h.runner->Stops(h.serverExe), 1);
  EXPECT_EQ(h.runner->Live(), 0);
  EXPECT_FALSE(h.app.lemonadeProcess());
  EXPECT_EQ(agent->runs, 0);
  std::lock_guard lock(mu);
  EXPECT_THAT(lines, Contains("[git] already on PATH — skipping."));
  EXPECT_THAT(lines, Contains("[lemonade] already installed at " + h.serverExe + " — skipping."));
  EXPECT_EQ(lines.back(), "[lemonade-backend] lemonade not ready within 15s for backend ensure");
}

// A server the user runs: the pipeline installs the agent and nothing of
// the server (no download, no context file, no GPU detection, no backend).
TEST_F(InstallOpsTest, WithAServerTheUserRunsNothingOfTheServerIsInstalledOrStarted) {
  ASSERT_TRUE(h.app.UpdateSettings([](settings::Settings& s) {
    s.ServerMode = "external";
    s.ServerURL = "https://gpu-box:8443/v1";
    s.ServerDialect = "openai";
  }));
  // Read beforehand to show that the context size step, which works on this file, was skipped.
  const std::string configBefore = testsupport::ReadFileOrDie(lemonade::ConfigPath());
  testsupport::WriteFileOrDie(openclaw::NodeLlamaPrebuiltBinPath(h.paths), "addon");  // the agent's part is in place
  const InstallResult r = h.app.RunBootstrap();
  EXPECT_TRUE(r.success) << r.error;
  EXPECT_EQ(server->runs, 0);
  EXPECT_EQ(h.runner->Starts(h.serverExe), 0);
  EXPECT_EQ(agent->runs, 1);
  EXPECT_EQ(testsupport::ReadFileOrDie(lemonade::ConfigPath()), configBefore);
  std::lock_guard lock(mu);
  EXPECT_THAT(lines, Contains("[lemonade] using the server at https://gpu-box:8443/v1 — nothing to install; its own "
                              "settings choose its GPU, backend and context size."));
  EXPECT_THAT(lines, Not(Contains(HasSubstr("[lemonade-backend]"))));
  EXPECT_FALSE(base::Exists(openclaw::installLedgerPaths(h.paths).models))
      << "the server's models are its owner's: none is recorded for the uninstaller";
}

// What an install puts in place is what the release folder names: the
// agent's version goes to npm, the server's to its installer and the
// ledger; a release data file that names none (or a version that is no
// plain version) stops the install in words before anything is asked.
TEST_F(InstallOpsTest, TheReleaseDataNamesWhatIsInstalledAndAFileWithoutVersionsIsRefused) {
  const std::string releaseData = base::JoinPath({h.paths.InstallDir, std::string(setup::kReleaseDataFile)});
  testsupport::WriteFileOrDie(openclaw::NodeLlamaPrebuiltBinPath(h.paths), "addon");
  std::filesystem::remove(base::FsPath(h.serverExe));
  testsupport::WriteFileOrDie(releaseData,
                              R"({"versions": {"lemonade": "v10.7.1", "openclaw": "2026.9.6"}, "artifacts": {}})");
  server->landsServer = h.serverExe;
  // Our own server: its release comes in at the release's tag (the backend
  // step after it needs the server's command, which this double has not).
  (void)h.app.RunBootstrap();
  EXPECT_EQ(server->runs, 1);
  EXPECT_THAT(testsupport::ReadFileOrDie(openclaw::installLedgerPaths(h.paths).daemons),
              HasSubstr(R"("version": "v10.7.1")"));
  {
    std::lock_guard lock(mu);
    EXPECT_THAT(lines, Contains("[lemonade] not found — installing pinned v10.7.1 (silent, cached)…"));
  }
  // With a server the user runs, the pipeline reaches the agent: npm is
  // asked for the release's version.
  ASSERT_TRUE(h.app.UpdateSettings([](settings::Settings& s) {
    s.ServerMode = "external";
    s.ServerURL = "https://gpu-box:8443/v1";
    s.ServerDialect = "openai";
  }));
  const InstallResult r = h.app.RunBootstrap();
  EXPECT_TRUE(r.success) << r.error;
  {
    std::lock_guard lock(agent->mu);
    EXPECT_THAT(agent->versions, ElementsAre("2026.9.6"));
  }

  struct Case {
    std::string name, data, said;
  } cases[] = {
      {"no versions", R"({"artifacts": {}})", "names no version of the LLM server"},
      {"no agent", R"({"versions": {"lemonade": "v10.7.1"}, "artifacts": {}})", "names no version of the agent"},
      {"not a plain version", R"({"versions": {"lemonade": "v10.7.1", "openclaw": "latest --registry=x"}, "artifacts": {}})",
       "names no version of the agent"},
      {"a path in the server's", R"({"versions": {"lemonade": "v1/../../x", "openclaw": "2026.9.6"}, "artifacts": {}})",
       "names no version of the LLM server"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(base::FsPath(h.serverExe));
    testsupport::WriteFileOrDie(releaseData, c.data);
    const int agentRuns = agent->runs, serverRuns = server->runs;
    const InstallResult refused = h.app.RunBootstrap();
    EXPECT_FALSE(refused.success);
    EXPECT_THAT(refused.error, HasSubstr(c.said));
    EXPECT_THAT(refused.error, HasSubstr(releaseData));
    EXPECT_EQ(agent->runs, agentRuns);
    EXPECT_EQ(server->runs, serverRuns);
  }
}

TEST_F(InstallOpsTest, EnsureLemonadeWithTheServerThereSaysSoAndSucceeds) {
  auto shell = std::make_shared<apptest::RecordingShell>();
  h.app.startup(shell);
  // Success here means only that the job was accepted; the outcome comes with the done event.
  ASSERT_TRUE(h.app.EnsureLemonade().success);
  ASSERT_TRUE(testsupport::Eventually([&] { return !shell->Events("ensure-lemonade:done").empty(); }));
  // The whole payload is compared, so a success must carry neither an error nor an advice key.
  EXPECT_EQ(shell->Events("ensure-lemonade:done")[0].second, (apptest::Json{{"success", true}}));
  const auto progress = shell->Events("ensure-lemonade:progress");
  ASSERT_EQ(progress.size(), 1u);
  EXPECT_EQ(progress[0].second, "[lemonade] already installed at " + h.serverExe + " — skipping.");
  EXPECT_EQ(server->runs, 0);
}

// The server's own installer asks the settings' release host, and in demo
// mode only the program's own host: the demo never reaches past it, and
// a program without the switch never asks it.
TEST(InstallHostTest, TheServerComesFromTheSettingsHostOrInDemoModeOnlyFromTheDemoHost) {
#ifdef _WIN32
  GTEST_SKIP() << "the Windows installer is a PowerShell script (powershell_test)";
#endif
  struct Host {
    std::unique_ptr<net::Server> server;
    std::shared_ptr<std::atomic<int>> asked = std::make_shared<std::atomic<int>>(0);
    std::string url() const { return "http://127.0.0.1:" + std::to_string(server->Port()); }
  };
  const auto startHost = [] {
    Host h;
    h.server = *net::Server::Listen("127.0.0.1", 0, [asked = h.asked](net::Request& req, net::ResponseWriter& w) {
      if (req.Path().ends_with("/releases/download/v10.6.0/lemonade-embeddable-10.6.0-ubuntu-x64.tar.gz")) ++*asked;
      net::WritePlainText(w, 404, "not here");
    });
    return h;
  };
  for (const bool demo : {false, true}) {
    SCOPED_TRACE(demo ? "demo" : "default");
    const Host configured = startHost();
    const Host demoHost = startHost();
    settings::Settings s = apptest::Harness::defaults();
    s.ReleaseHost = configured.url();
    apptest::Harness h(s);
    h.app.withInstaller(std::make_shared<FakeAgentInstaller>()).withGitDetector([] { return true; });
    if (demo) h.app.withDemoReleaseHost(demoHost.url());
    std::filesystem::remove(base::FsPath(h.serverExe));
    testsupport::WriteFileOrDie(base::JoinPath({h.paths.InstallDir, std::string(setup::kReleaseDataFile)}),
                                apptest::ReleaseData(R"({"lemonade-embeddable-10.6.0-ubuntu-x64.tar.gz": {"sha256": ")" +
                                                     std::string(64, '0') + R"("}})"));

    const InstallResult r = h.app.RunBootstrap();
    EXPECT_FALSE(r.success);
    EXPECT_THAT(r.error, HasSubstr("404"));
    EXPECT_EQ(*configured.asked, demo ? 0 : 1);
    EXPECT_EQ(*demoHost.asked, demo ? 1 : 0);
    EXPECT_EQ(h.app.IsDemo(), demo);
    // Nothing landed: the ledger names no server of ours.
    EXPECT_FALSE(h.app.wasRecorded("lemonade"));
  }
}

// A failed server install says first, in plain words, what failed and
// what to do; a build without a real pin says so before asking any host.
TEST(InstallAdviceTest, TheFirstLineSaysWhatFailedAndWhatToDo) {
#ifdef _WIN32
  GTEST_SKIP() << "the Windows installer is a PowerShell script (powershell_test)";
#endif
  const std::string artifact = "lemonade-embeddable-10.6.0-ubuntu-x64.tar.gz";
  const std::string closedHost = "http://127.0.0.1:" + std::to_string(testsupport::FreePort());
  const std::string noPin = "this build of the program has no checksum for " + artifact +
                            "; it cannot install the LLM server — use a release build or a server you already run";
  const auto pinned = [&](std::string_view extra) {
    return apptest::ReleaseData(R"({")" + artifact + R"(": {"sha256": ")" + std::string(64, '0') + '"' +
                                std::string(extra) + "}}");
  };
  struct Case {
    std::string name, releaseData, host, error, advice;
  } cases[] = {
      {"no entry", apptest::ReleaseData(), closedHost, noPin, "T" + noPin.substr(1)},
      {"the stand-in's pin, the real host", pinned(R"(, "stand_in": true)"), "https://github.com", noPin,
       "T" + noPin.substr(1)},
      {"no connection", pinned(""), closedHost, "Couldn't connect",
       "The LLM server could not be downloaded from " + closedHost.substr(7) +
           ": no connection. Check the internet connection, then press Try again."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings::Settings s = apptest::Harness::defaults();
    s.ReleaseHost = c.host;
    apptest::Harness h(s);
    h.app.withInstaller(std::make_shared<FakeAgentInstaller>()).withGitDetector([] { return true; });
    std::filesystem::remove(base::FsPath(h.serverExe));
    testsupport::WriteFileOrDie(base::JoinPath({h.paths.InstallDir, std::string(setup::kReleaseDataFile)}),
                                c.releaseData);
    const InstallResult r = h.app.RunBootstrap();
    EXPECT_FALSE(r.success);
    EXPECT_THAT(r.error, HasSubstr(c.error));
    EXPECT_EQ(r.advice, c.advice);
    EXPECT_EQ(ToJSON(r).value("advice", ""), c.advice);
  }
}

#ifdef _WIN32
// Windows: the MSI installs over the installed server, so an update runs
// the release's installer over it; the ledger names the new version once
// the stack's start has it answering. A server that does not answer gets
// the installer of the version before run again (from the download cache)
// and the ledger keeps that version.
TEST(ServerUpdateInPlace, TheReleasesInstallerRunsOverTheServerAndOneThatDoesNotAnswerIsPutBack) {
  apptest::Harness h;
  const std::string ledger = openclaw::installLedgerPaths(h.paths).daemons;
  const auto recordOlder = [&] {
    uninstall::DaemonLedger older;
    older.RecordDaemon("lemonade", "v10.5.0");
    ASSERT_TRUE(older.Save(ledger));
  };
  const auto recorded = [&] { return h.app.recordedDaemonVersion("lemonade"); };
  auto msi = std::make_shared<FakeSetup>();
  h.app.withSetupInstallers(nullptr, msi);
  recordOlder();
  {
    StackTurn turn(h.app);
    const auto update = h.app.updateServerToRelease(turn);
    ASSERT_TRUE(update);
    EXPECT_TRUE(update->inPlace);
    EXPECT_EQ(update->from, "v10.5.0");
    EXPECT_EQ(msi->runs, 1);
    h.server->SetUp(true);  // the new server answers
    h.app.confirmServerUpdate(turn, *update);
  }
  EXPECT_EQ(recorded(), lemonade::kServerVersion);
  EXPECT_EQ(h.app.serverUpdateNote(), "");

  recordOlder();
  h.server->SetUp(false);
  {
    StackTurn turn(h.app);
    const auto update = h.app.updateServerToRelease(turn);
    ASSERT_TRUE(update);
    h.app.confirmServerUpdate(turn, *update);
  }
  EXPECT_EQ(msi->runs, 3) << "the release's installer, then the one of the version before";
  EXPECT_EQ(recorded(), "v10.5.0");
  EXPECT_THAT(h.app.serverUpdateNote(), HasSubstr("failed: it did not answer; still using v10.5.0"));
}
#endif

}  // namespace
}  // namespace app
