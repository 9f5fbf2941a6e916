// The App driving the real stack: the stand-in LLM server installed where
// the program looks for the server, the real adapter in front of it, and
// the real agent's gateway from the shared agent tree. What is checked is
// what a user would see: the stack comes up and answers an agent turn,
// settings changes restart what they must, and nothing is left running.
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app/ci_hook.h"
#include "common/winreg/winreg.h"
#include "net/server.h"
#include "platform/app_menu.h"
#include "base/files.h"
#include "lemonade/api_key.h"
#include "lemonade/paths.h"
#include "net/client.h"
#include "openclaw/gateway.h"
#include "platform/environment.h"
#include "platform/process.h"
#include "shared_agent.h"
#include "stack_support.h"
#include "testing/support.h"
#include "testing/tls_front.h"
#include "service_account.h"
#include "uninstall_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

using testsupport::kTestModel;

class AppStackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.Set("HOME", root_.Join("home"));
    env_.Set("USERPROFILE", root_.Join("home"));
    env_.Set("LOCALAPPDATA", root_.Join("local"));
    env_.Set("TMPDIR", root_.Join("tmp"));
    ASSERT_TRUE(base::MakeDirs(root_.Join("tmp")));
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME",
                             "XDG_RUNTIME_DIR"}) {
      env_.Set(name, std::nullopt);
    }
    // The stand-in is the installed server: its folder is the server's
    // bin folder. Children inherit the port and the request record.
    serverPort_ = testsupport::FreePort();
    env_.Set("STANDIN_PORT", std::to_string(serverPort_));
    env_.Set("STANDIN_RECORD", root_.Join("received.jsonl"));
    ASSERT_TRUE(base::MakeDirs(root_.Join("local")));
    fs::create_directory_symlink(base::FsPath(base::JoinPath({testsupport::binDir(), "standin"})),
                                 base::FsPath(root_.Join("local/lemonade_server")));
    ASSERT_TRUE(base::Exists(lemonade::DefaultExePath()));

    paths_.InstallDir = testsupport::binDir();
    paths_.NodeExe = base::JoinPath({paths_.InstallDir, "node", "node"});
    paths_.NpmCli = base::JoinPath({paths_.InstallDir, "node", "node_modules", "npm", "bin", "npm-cli.js"});
    paths_.AppDir = root_.Join("app");
    paths_.ConfigPath = root_.Join("app/config/openclaw.json");
    ASSERT_TRUE(base::Exists(paths_.NodeExe)) << "run scripts/bundle-runtime.sh";
    ASSERT_NO_FATAL_FAILURE(testsupport::LinkNpmCache(root_.Join("home")));
    ASSERT_NO_FATAL_FAILURE(testsupport::UseSharedAgentTree(paths_));
  }

  void TearDown() override {
    if (app_) app_->StopLifecycle();
    app_.reset();
    EXPECT_TRUE(testsupport::Eventually([&] { return leftovers().empty(); }))
        << ::testing::PrintToString(leftovers());
  }

  std::vector<std::string> leftovers() const { return testsupport::processesMentioning(root_.path()); }

  // The App as the entry point wires it, on this test's ports.
  app::App& makeApp(settings::Settings s = defaults()) {
    const std::string server = "http://127.0.0.1:" + std::to_string(serverPort_);
    auto upstream = std::make_shared<lemonade::UpstreamSource>(lemonade::LocalServer(server));
    auto client = lemonade::New(upstream);
    adapter_ = std::make_shared<lemonade::Adapter>(0, upstream);
    adapter_->WithLogger(base::ProcessLogger());
    gatewayPort_ = testsupport::FreePort();
    app_ = std::make_unique<app::App>();
    app_->withRunner(runner_)
        .withPaths(paths_)
        .withSettings(s, root_.Join("app/config/settings.json"))
        .withLemonade(client)
        .withLemonadeLifecycle(std::make_shared<lemonade::Lifecycle>(runner_, lemonade::DefaultExePath(), client))
        .withLemonadeAdapter(adapter_)
        .withGatewayManager(std::make_shared<openclaw::GatewayManager>(runner_, paths_, gatewayPort_))
        .withUpstream(upstream);
    app_->applyServerChoice(s);
    return *app_;
  }

  static settings::Settings defaults() {
    settings::Settings s = settings::Default();
    s.DefaultModel = kTestModel;
    s.ToolMode = "read";
    return s;
  }

  std::string gatewayHealth() const { return app_->gatewayURL() + "/health"; }
  bool serverAnswers() const {
    return lemonade::New("http://127.0.0.1:" + std::to_string(serverPort_))
        ->Version(*base::Context::Background())
        .has_value();
  }
  std::string gatewayLog() const { return base::ReadFile(openclaw::gatewayLogPath(paths_)).value_or(""); }

  // Until the gateway answers; how long that took.
  Clock::duration waitForGateway() {
    const auto from = Clock::now();
    EXPECT_TRUE(testsupport::Eventually([&] { return openclaw::IsGatewayHealthy(gatewayHealth()); }, 90s))
        << gatewayLog();
    return Clock::now() - from;
  }

  testsupport::TempDir root_;
  testsupport::ScopedEnv env_;
  openclaw::Paths paths_;
  int serverPort_ = 0;
  int gatewayPort_ = 0;
  std::shared_ptr<winproc::ProcessRunner> runner_ = winproc::NewExecRunner();
  std::shared_ptr<lemonade::Adapter> adapter_;
  std::unique_ptr<app::App> app_;
};

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

TEST_F(AppStackTest, WholeStackUpAnswersRestartsOnChangesAndStopsClean) {
  auto pulled = platform::RunCommand({.exe = testsupport::standin("lemonade"), .args = {"pull", std::string(kTestModel)}});
  ASSERT_TRUE(pulled && pulled->exit_code == 0);
  // A key of this run's, as the program makes one at start.
  const std::string key = "app-stack-key-" + std::to_string(getpid());
  lemonade::UseAPIKey(key);
  struct KeyReset {
    ~KeyReset() { lemonade::UseAPIKey(""); }
  } keyReset;
  app::App& app = makeApp();
  testsupport::LogCapture log;

  const auto from = Clock::now();
  auto started = app.StartLifecycle();
  ASSERT_TRUE(started) << started.error().Message();
  const auto returned = Clock::now();
  waitForGateway();
  const auto healthy = Clock::now();
  std::printf("StartLifecycle returned after %.2f s; gateway healthy %.2f s after that (%.2f s in all)\n",
              seconds(returned - from), seconds(healthy - returned), seconds(healthy - from));
  RecordProperty("start_to_healthy_ms",
                 static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(healthy - from).count()));
  const auto server = app.lemonadeProcess();
  const auto gateway = app.gatewayProcess();
  ASSERT_TRUE(server) << "the server was started by this program";
  ASSERT_TRUE(gateway);

  // No child holds a socket or file of ours: the adapter's port is ours
  // alone, and a child that outlives us keeps none of it bound.
  EXPECT_THAT(testsupport::descriptorsSharedWith(root_.path()), IsEmpty());
  // The key is in the server's environment and in no other: not the
  // gateway's, nor its Node.js children's, nor the program's own.
  EXPECT_THAT(testsupport::processesMentioning(key),
              ::testing::ElementsAre(::testing::StartsWith(std::to_string(server->Pid) + ": ")));
  EXPECT_FALSE(platform::GetEnv(lemonade::kAPIKeyVariable));

  // One agent turn, through the adapter, to the server.
  auto turn = testsupport::RunAgentTurn(paths_, "app-probe", "Reply with exactly one word: pong");
  ASSERT_TRUE(turn) << turn.error().Message();
  ASSERT_EQ(turn->exit_code, 0) << turn->output;
  const Json reply = Json::parse(turn->output, nullptr, false);
  EXPECT_EQ(reply["result"]["payloads"][0]["text"], "pong") << turn->output;
  EXPECT_THAT(base::ReadFile(root_.Join("received.jsonl")).value_or(""), HasSubstr(std::string(kTestModel)));
  EXPECT_THAT(log.Messages(), Contains(HasSubstr("adapter: POST /api/v1/chat/completions -> 200 (rewrote=true)")));

  // A mode change restarts the gateway with the new configuration.
  const std::string before = testsupport::ReadFileOrDie(paths_.ConfigPath);
  ASSERT_TRUE(app.UpdateSettings([](settings::Settings& s) { s.ToolMode = "full"; }));
  ASSERT_TRUE(app.gatewayProcess());
  EXPECT_NE(app.gatewayProcess()->Pid, gateway->Pid);
  EXPECT_EQ(app.lemonadeProcess(), server);
  EXPECT_NE(testsupport::ReadFileOrDie(paths_.ConfigPath), before);
  const auto restartTook = waitForGateway();
  std::printf("gateway healthy again %.2f s after the restart\n", seconds(restartTook));

  // A backend change restarts the whole stack.
  ASSERT_TRUE(app.UpdateSettings([](settings::Settings& s) { s.Backend = "gpu"; }));
  ASSERT_TRUE(app.lemonadeProcess());
  EXPECT_NE(app.lemonadeProcess()->Pid, server->Pid);
  EXPECT_TRUE(serverAnswers());
  waitForGateway();

  app.StopLifecycle();
  EXPECT_FALSE(app.gatewayRunning());
  EXPECT_FALSE(app.lemonadeProcess());
  EXPECT_TRUE(testsupport::Eventually([&] { return leftovers().empty(); })) << ::testing::PrintToString(leftovers());
  EXPECT_FALSE(serverAnswers());
  EXPECT_FALSE(openclaw::IsGatewayHealthy(gatewayHealth()));
}

// Installed and acknowledged: the start-up hook brings the whole stack up
// with no page asking, and a page's own start (it asks while the gateway
// is not healthy yet) leaves the running children as they are.
TEST_F(AppStackTest, AnInstalledAcknowledgedStackStartsAtLaunchAndThePagesStartKeepsIt) {
  app::App& app = makeApp();
  ASSERT_TRUE(app.AcknowledgeWarning());
  const auto launched = Clock::now();
  std::thread hook([&] { app.startup(nullptr); });
  waitForGateway();
  hook.join();
  std::printf("gateway healthy %.2f s after the start-up hook began\n", seconds(Clock::now() - launched));
  const auto gateway = app.gatewayProcess();
  const auto server = app.lemonadeProcess();
  ASSERT_TRUE(gateway && server);
  // Two pages (or a reload) asking at once.
  auto pageStart = std::async(std::launch::async, [&] { return app.StartLifecycle(); });
  EXPECT_TRUE(app.StartLifecycle());
  EXPECT_TRUE(pageStart.get());
  EXPECT_EQ(app.gatewayProcess(), gateway);
  EXPECT_EQ(app.lemonadeProcess(), server);
  EXPECT_TRUE(serverAnswers());
  EXPECT_TRUE(openclaw::IsGatewayHealthy(gatewayHealth()));
}

TEST_F(AppStackTest, AServerAlreadyRunningIsReusedAndLeftRunningAtQuit) {
  auto out = platform::OutputFile::OpenAppend(root_.Join("standin.out"));
  ASSERT_TRUE(out);
  auto theirs = platform::Child::Start(
      {.exe = testsupport::standin(lemonade::ServerProgramName()), .env = platform::Environment(), .output = &*out});
  ASSERT_TRUE(theirs);
  ASSERT_TRUE(testsupport::Eventually([&] { return serverAnswers(); }));
  app::App& app = makeApp();
  testsupport::LogCapture log;
  app.startup(nullptr);
  EXPECT_THAT(log.Messages(), Contains("prewarmLemonade: LemonadeServer was already running — reusing"));
  ASSERT_TRUE(app.StartLifecycle());
  EXPECT_FALSE(app.lemonadeProcess());
  app.QuitApp();
  EXPECT_TRUE(serverAnswers()) << "a server someone else started is not ours to stop";
  EXPECT_FALSE(app.gatewayRunning());
  ASSERT_TRUE(theirs->Terminate());
  (void)theirs->Wait();
}

TEST_F(AppStackTest, AServerThatNeverAnswersIsStoppedAfter15Seconds) {
  // A server executable that starts but never listens.
  fs::remove(base::FsPath(root_.Join("local/lemonade_server")));
  testsupport::WriteFileOrDie(lemonade::DefaultExePath(), "#!/bin/sh\nexec sleep 300\n");
  fs::permissions(base::FsPath(lemonade::DefaultExePath()), fs::perms::owner_all);
  app::App& app = makeApp();
  const auto from = Clock::now();
  auto started = app.StartLifecycle();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().Message(), "lemonade not ready within 15s");
  EXPECT_GE(Clock::now() - from, 15s);
  EXPECT_FALSE(app.lemonadeProcess());
  EXPECT_TRUE(testsupport::Eventually([&] { return leftovers().empty(); })) << ::testing::PrintToString(leftovers());
}

TEST_F(AppStackTest, AGatewayThatCannotStartTakesTheAdapterAndServerDown) {
  paths_.NodeExe = root_.Join("no-such-node");
  app::App& app = makeApp();
  auto started = app.StartLifecycle();
  ASSERT_FALSE(started);
  EXPECT_THAT(started.error().Message(), StartsWith("gateway start: "));
  EXPECT_FALSE(app.lemonadeProcess());
  EXPECT_FALSE(serverAnswers());
  auto probe = net::Fetch({.method = "GET", .url = adapter_->Addr() + "/models"});
  EXPECT_FALSE(probe) << "the adapter must be down";
  EXPECT_TRUE(testsupport::Eventually([&] { return leftovers().empty(); })) << ::testing::PrintToString(leftovers());
}

// Crash supervision with the real children: kill -9 brings them back by
// themselves; a quit during the wait before a restart leaves nothing.
TEST_F(AppStackTest, KilledChildrenComeBackAndQuitDuringTheWaitLeavesNothing) {
  app::App& app = makeApp();
  testsupport::LogCapture log;
  ASSERT_TRUE(app.StartLifecycle());
  waitForGateway();

  const auto gateway = *app.gatewayProcess();
  const auto killedAt = Clock::now();
  ASSERT_EQ(::kill(gateway.Pid, SIGKILL), 0);
  ASSERT_TRUE(testsupport::Eventually(
      [&] { return app.gatewayProcess() && app.gatewayProcess()->Pid != gateway.Pid; }, 10s));
  waitForGateway();
  std::printf("gateway healthy again %.2f s after kill -9\n", seconds(Clock::now() - killedAt));
  for (const auto& m : log.Messages()) {
    if (m.starts_with("supervisor:")) std::printf("  %s\n", m.c_str());
  }
  EXPECT_THAT(log.Messages(),
              Contains(StartsWith(fmt::format("supervisor: gateway (pid {}) exited unexpectedly (killed by signal 9)",
                                              gateway.Pid))));

  const auto server = *app.lemonadeProcess();
  ASSERT_EQ(::kill(server.Pid, SIGKILL), 0);
  ASSERT_TRUE(testsupport::Eventually(
      [&] { return app.lemonadeProcess() && app.lemonadeProcess()->Pid != server.Pid && serverAnswers(); }, 20s));
  EXPECT_TRUE(testsupport::Eventually([&] {
    return app.lemonadeClient()->EffectiveCtxSize(*base::Context::Background()).value_or(0) == 16384;
  })) << "the restarted server is reconciled to the mode's size";

  // Killed again, and the program quits during the wait before the restart.
  ASSERT_EQ(::kill(app.gatewayProcess()->Pid, SIGKILL), 0);
  ASSERT_TRUE(testsupport::Eventually([&] { return !app.gatewayProcess(); }));
  const auto quitAt = Clock::now();
  app.QuitApp();
  EXPECT_LT(Clock::now() - quitAt, 5s);
  std::this_thread::sleep_for(1500ms);
  EXPECT_FALSE(app.gatewayProcess());
  EXPECT_TRUE(leftovers().empty()) << ::testing::PrintToString(leftovers());
}

TEST_F(AppStackTest, AGatewayThatDiesAtOnceEndsInAVisiblePause) {
  testsupport::WriteFileOrDie(root_.Join("dies-at-once"), "#!/bin/sh\nexit 3\n");
  fs::permissions(base::FsPath(root_.Join("dies-at-once")), fs::perms::owner_all);
  paths_.NodeExe = root_.Join("dies-at-once");
  // The back-off compressed twentyfold; what the policy decides and logs
  // is the same (the unit test AppSupervision waits it out in real time).
  app::App& app = makeApp().withRestartWaitDivisor(20);
  testsupport::LogCapture log;
  ASSERT_TRUE(app.StartLifecycle());
  constexpr std::string_view kPaused = "5 unexpected exits within 10 minutes, restarts paused until it is started again";
  // The light and the log line are set one after the other: both are waited for.
  EXPECT_TRUE(testsupport::Eventually(
      [&] {
        const auto lines = log.Messages();
        return app.GetBootstrapStatus().gateway.message == "Daemon not running (crashed 5 times, restarts paused)" &&
               std::ranges::any_of(lines, [&](const std::string& line) { return line.ends_with(kPaused); });
      },
      40s));
  const auto messages = log.Messages();
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "supervisor: starting the gateway again"), 4);
  EXPECT_THAT(messages, Contains(::testing::HasSubstr("(exit status 3)")));
  for (const char* wait : {"restarting in 1s", "restarting in 2s", "restarting in 4s", "restarting in 8s"}) {
    EXPECT_THAT(messages, Contains(::testing::EndsWith(wait)));
  }
  EXPECT_THAT(messages, Contains(::testing::EndsWith(std::string(kPaused))));
}


class InstallPipelineTest : public AppStackTest {
 protected:
  void SetUp() override {
    AppStackTest::SetUp();
    // The program runs from the release folder, as a user's would.
    const std::string release = base::JoinPath({base::DirName(testsupport::binDir()), "release", "TolvaneNimboDrovet"});
    ASSERT_TRUE(base::Exists(base::JoinPath({release, "release.json"}))) << "run scripts/build.sh";
    paths_.InstallDir = release;
    paths_.NodeExe = base::JoinPath({release, "node", "node"});
    paths_.NpmCli = base::JoinPath({release, "node", "node_modules", "npm", "bin", "npm-cli.js"});
    paths_.CacheDir = root_.Join("app/cache");
    // A fresh machine: no server installed.
    fs::remove(base::FsPath(root_.Join("local/lemonade_server")));
    ASSERT_FALSE(base::Exists(lemonade::DefaultExePath()));
    app::setCIInstallHook([this](std::string_view line) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(line);
    });
  }
  void TearDown() override {
    app::setCIInstallHook(nullptr);
    AppStackTest::TearDown();
  }
  std::vector<std::string> takeLines() {
    std::lock_guard lock(mu_);
    return std::exchange(lines_, {});
  }
  std::string cacheFile() const { return root_.Join("app/cache/lemonade-embeddable-10.6.0-ubuntu-x64.tar.gz"); }

  std::mutex mu_;
  std::vector<std::string> lines_;  // guarded by mu_
};

TEST_F(InstallPipelineTest, FreshHomeToAnsweringStackThenSkipsAndRefusesATamperedArchive) {
  testsupport::ReleaseHost host(base::JoinPath({paths_.InstallDir, "release-host"}));
  settings::Settings s = defaults();
  s.ReleaseHost = host.url();
  // A quit during the download answers at once: the download stops, the
  // install says it was called off, and nothing of it runs on.
  {
    host.stall = true;
    app::App& quitting = makeApp(s);
    quitting.withInstaller(
        std::make_shared<openclaw::NpmInstaller>(openclaw::NewNpmInstaller(paths_)));
    testsupport::LogCapture log;
    app::BootstrapResult cancelled;
    std::thread install([&] { cancelled = quitting.RunBootstrap(); });
    ASSERT_TRUE(testsupport::Eventually([&] { return host.downloads == 1; }, 30s));
    const auto from = Clock::now();
    quitting.QuitApp();
    const auto quitTook = Clock::now() - from;
    install.join();
    EXPECT_LT(quitTook, 3s) << seconds(quitTook) << " s";
    EXPECT_FALSE(cancelled.success);
    EXPECT_EQ(cancelled.error, "install cancelled — it resumes at the next start");
    EXPECT_THAT(log.Messages(), Contains("[install/install] install cancelled — it resumes at the next start"));
    EXPECT_FALSE(base::Exists(cacheFile()));
    EXPECT_TRUE(testsupport::Eventually([&] { return leftovers().empty(); })) << ::testing::PrintToString(leftovers());
    host.stall = false;
    host.downloads = 0;
    takeLines();
  }
  app::App& app = makeApp(s);
  app.withInstaller(std::make_shared<openclaw::NpmInstaller>(openclaw::NewNpmInstaller(paths_)));

  // A download cut short leaves only its ".partial" file.
  host.truncate = true;
  app::BootstrapResult cut = app.RunBootstrap();
  EXPECT_FALSE(cut.success);
  EXPECT_THAT(cut.error, StartsWith("lemonade install: download "));
  EXPECT_TRUE(base::Exists(cacheFile() + ".partial"));
  EXPECT_FALSE(base::Exists(cacheFile()));
  EXPECT_FALSE(base::Exists(lemonade::DefaultExePath()));
  EXPECT_THAT(takeLines(), Contains(StartsWith("[lemonade] install failed: download ")));

  // The next run starts over and goes through, replacing the server an
  // earlier release of this program unpacked in another shape.
  host.truncate = false;
  testsupport::WriteFileOrDie(root_.Join("local/lemonade_server/bin/LemonadeServer"), "#!/bin/sh\n");
  testsupport::WriteFileOrDie(root_.Join("local/lemonade_server/bin/resources/server_models.json"), "{}");
  const auto from = Clock::now();
  testsupport::LogCapture log;
  app::BootstrapResult done = app.RunBootstrap();
  std::printf("install pipeline (server download, backend, npm with a warm cache): %.2f s\n",
              seconds(Clock::now() - from));
  ASSERT_TRUE(done.success) << done.error;
  const std::vector<std::string> lines = takeLines();
  EXPECT_THAT(lines, Contains("[git] already on PATH — skipping."));
  EXPECT_THAT(lines, Contains("[lemonade] not found — installing pinned v10.6.0 (silent, cached)…"));
  EXPECT_THAT(lines, Contains("[lemonade] installed."));
  EXPECT_THAT(lines, Contains(StartsWith("[lemonade] Downloaded 100% (")));
  EXPECT_THAT(lines, Contains(StartsWith("[lemonade-backend] GPU class=none → recipe=")));
  EXPECT_THAT(lines, Contains("[lemonade-backend] ready."));
  EXPECT_THAT(lines, Contains("[apps-and-features] registered Tolvane Nimbo Drovet under HKCU Uninstall key."));
  EXPECT_THAT(done.log, HasSubstr("Downloading " + host.url()));
  // The install log: each installer's phase with its outcome.
  for (const char* phase : {"[install/lemonade] OK", "[install/lemonade-backend] OK", "[install/openclaw-npm] OK"}) {
    EXPECT_THAT(log.Messages(), Contains(phase));
  }
  EXPECT_FALSE(base::Exists(cacheFile() + ".partial"));
  // The upstream's portable layout, and nothing of the earlier one.
  for (const char* file : {"lemond", "lemonade", "LICENSE", "resources/server_models.json",
                           "resources/backend_versions.json", "resources/defaults.json"}) {
    EXPECT_TRUE(base::Exists(root_.Join("local/lemonade_server/" + std::string(file)))) << file;
  }
  EXPECT_FALSE(base::Exists(root_.Join("local/lemonade_server/bin")));
  EXPECT_THAT(lines, Contains("[lemonade] Removed the earlier server at " + root_.Join("local/lemonade_server/bin")));
  EXPECT_THAT(base::ReadFile(root_.Join("app/config/installed-daemons.json")).value_or(""), HasSubstr("v10.6.0"));
  EXPECT_THAT(base::ReadFile(root_.Join("app/config/installed-models.json")).value_or(""),
              HasSubstr(std::string(kTestModel)));
  auto entry = winreg::ReadKey(winreg::UninstallKeyPath("TolvaneNimboDrovet"));
  ASSERT_TRUE(entry) << entry.error().Message();
  EXPECT_THAT(*entry, Contains(std::pair<std::string, winreg::Value>("DisplayName", "Tolvane Nimbo Drovet")));
  EXPECT_THAT(base::ReadFile(platform::MenuEntryPath("tolvane-nimbo-drovet")).value_or(""),
              HasSubstr("Name=Tolvane Nimbo Drovet"));

  // The installed stack starts and answers an agent turn.
  auto pulled = platform::RunCommand({.exe = lemonade::DefaultCLIPath(), .args = {"pull", std::string(kTestModel)}});
  ASSERT_TRUE(pulled && pulled->exit_code == 0);
  ASSERT_TRUE(app.StartLifecycle());
  // Started as the upstream's docs start it: its settings folder, the port.
  const auto servers = platform::ProcessesUnder({lemonade::ServerDir()});
  ASSERT_EQ(servers.size(), 1u);
  EXPECT_EQ(servers[0].commandLine,
            lemonade::DefaultExePath() + " " + root_.Join("home/.cache/lemonade") + " --port 13305");
  waitForGateway();
  auto turn = testsupport::RunAgentTurn(paths_, "install-probe", "Reply with exactly one word: pong");
  ASSERT_TRUE(turn) << turn.error().Message();
  EXPECT_EQ(Json::parse(turn->output, nullptr, false)["result"]["payloads"][0]["text"], "pong") << turn->output;
  app.StopLifecycle();

  // Run again: the server is skipped, the rest repeated.
  app::BootstrapResult again = app.RunBootstrap();
  ASSERT_TRUE(again.success) << again.error;
  EXPECT_THAT(takeLines(), Contains("[lemonade] already installed at " + lemonade::DefaultExePath() + " — skipping."));
  EXPECT_EQ(host.downloads, 2);
  app.StopLifecycle();

  // One byte changed in the cached archive: refused, deleted, nothing unpacked.
  std::string bytes = base::ReadFile(cacheFile()).value();
  bytes[bytes.size() / 2] ^= 0x01;
  ASSERT_TRUE(base::WriteFileAtomic(cacheFile(), bytes));
  fs::remove_all(base::FsPath(root_.Join("local/lemonade_server")));
  app::BootstrapResult tampered = app.RunBootstrap();
  EXPECT_FALSE(tampered.success);
  EXPECT_THAT(tampered.error, HasSubstr("checksum mismatch for " + cacheFile()));
  EXPECT_EQ(tampered.advice,
            "The LLM server could not be installed: the download was damaged or changed; it was deleted. Press Try "
            "again to download it again.");
  EXPECT_FALSE(base::Exists(cacheFile()));
  EXPECT_FALSE(base::Exists(lemonade::DefaultExePath()));
  EXPECT_THAT(takeLines(), Contains(StartsWith("[lemonade] install failed: checksum mismatch for ")));
}

// A release that installs a newer agent than the one in place (a real,
// older OpenClaw from the registry): the next start installs the
// release's beside it, checks it, swaps it in and runs the gateway on it;
// an agent turn answers, and the user's workspace and settings are as they
// were.
TEST_F(AppStackTest, TheNextStartBringsAnOlderAgentToTheReleasesVersion) {
  constexpr std::string_view kOlder = "2026.3.8";
  paths_.OpenclawDir = root_.Join("app/openclaw");
  const openclaw::RunOutput older = openclaw::NewNpmInstaller(paths_).Install(kOlder, nullptr);
  ASSERT_TRUE(older.status) << older.status.error().Message() << "\n" << older.output;
  ASSERT_EQ(openclaw::InstalledAgentVersion(paths_), kOlder);
  app::App& app = makeApp();
  app.withInstaller(std::make_shared<openclaw::NpmInstaller>(openclaw::NewNpmInstaller(paths_)));
  ASSERT_TRUE(app.AcknowledgeWarning());
  ASSERT_TRUE(app.UpdateSettings([](settings::Settings& s) { s.ToolMode = "read"; }));
  testsupport::WriteFileOrDie(root_.Join("app/workspace/notes.md"), "mine");
  const std::string settingsBefore = testsupport::ReadFileOrDie(root_.Join("app/config/settings.json"));
  auto pulled = platform::RunCommand({.exe = testsupport::standin("lemonade"), .args = {"pull", std::string(kTestModel)}});
  ASSERT_TRUE(pulled && pulled->exit_code == 0);
  testsupport::LogCapture log;

  app.startup(nullptr);  // the start at launch, as the window's would
  EXPECT_EQ(openclaw::InstalledAgentVersion(paths_), openclaw::kOpenclawVersion);
  EXPECT_FALSE(base::Exists(paths_.OpenclawDir + ".previous"));
  EXPECT_FALSE(base::Exists(paths_.OpenclawDir + ".next"));
  EXPECT_THAT(log.Messages(), Contains(fmt::format("[update] OpenClaw {} → {}", kOlder, openclaw::kOpenclawVersion)));
  EXPECT_THAT(log.Messages(),
              Contains(fmt::format("[update] OpenClaw {} answers; the update is done", openclaw::kOpenclawVersion)));
  EXPECT_EQ(app.agentUpdateNote(), "");
  EXPECT_TRUE(openclaw::IsGatewayHealthy(gatewayHealth())) << gatewayLog();

  auto turn = testsupport::RunAgentTurn(paths_, "after-update", "Reply with exactly one word: pong");
  ASSERT_TRUE(turn) << turn.error().Message();
  ASSERT_EQ(turn->exit_code, 0) << turn->output;
  EXPECT_EQ(Json::parse(turn->output, nullptr, false)["result"]["payloads"][0]["text"], "pong") << turn->output;
  EXPECT_EQ(testsupport::ReadFileOrDie(root_.Join("app/workspace/notes.md")), "mine");
  EXPECT_EQ(testsupport::ReadFileOrDie(root_.Join("app/config/settings.json")), settingsBefore);
}

// The LLM server's system package, as another account runs it: its own
// home, a key root chose, on this computer's usual port, started before
// the program. The program proposes it (naming the account), asks for its
// key, runs the agent on it, and leaves it as it was through a stop, the
// next start's clean-up and the uninstaller.
TEST_F(AppStackTest, AServerAnotherAccountRunsIsProposedUsedWithItsKeyAndLeftUntouched) {
  if (geteuid() != 0) TND_SKIP_UNLESS_CI("the service's account can only be made as root");
  if (auto busy = testsupport::BusyStackPort()) TND_SKIP_UNLESS_CI("something listens on " + std::to_string(*busy));
  const std::string serviceKey = "service-key-chosen-by-root-" + std::to_string(getpid());
  auto started = testsupport::ServiceServer::Start(serviceKey, app::kServerPort);
  ASSERT_TRUE(started) << started.error().Message();
  testsupport::ServiceServer& service = **started;
  const auto serviceFiles = uninstalltest::Take(service.Home());
  const auto expectKeyOnlyWithTheService = [&] {
    const auto seen =
        testsupport::FindSecret(serviceKey, root_.path(), {root_.Join("app/config/settings.json")});
    EXPECT_THAT(seen.pids, ElementsAre(service.Pid())) << "the service must be found holding its key, and only it";
    EXPECT_THAT(seen.inCommandLines, IsEmpty());
    EXPECT_THAT(seen.inFiles, IsEmpty());
  };
  const auto serviceAnswers = [&] {
    auto h = net::Fetch({.url = "http://127.0.0.1:13305/api/v1/health",
                         .headers = {{"Authorization", "Bearer " + serviceKey}},
                         .timeout = 3s});
    return h && h->status == 200;
  };

  app::App& app = makeApp();
  testsupport::LogCapture log;
  // Proposed, with who runs it; asked without a key, it wants one.
  const app::LocalServerOffer offer = app.DetectLocalServer();
  ASSERT_TRUE(offer.found) << offer.probe.error;
  EXPECT_TRUE(offer.otherUser);
  EXPECT_EQ(offer.owner, testsupport::kServiceAccount);
  EXPECT_EQ(offer.url, "http://127.0.0.1:13305");
  EXPECT_TRUE(offer.probe.needsKey);
  // Nothing is taken unasked: the settings still say install.
  EXPECT_FALSE(app.GetSettings().ExternalServer());
  const app::ServerProbe probe = app.ProbeServer(offer.url, serviceKey, "");
  ASSERT_TRUE(probe.ok) << probe.error;
  EXPECT_EQ(probe.dialect, "lemonade");
  EXPECT_THAT(probe.models, Contains(std::string(kTestModel)));

  ASSERT_TRUE(app.UpdateSettings([&](settings::Settings& s) {
    s.ServerMode = "external";
    s.ServerURL = probe.url;
    s.ServerDialect = probe.dialect;
    s.ServerKey = serviceKey;
  }));
  struct stat st{};
  ASSERT_EQ(stat(root_.Join("app/config/settings.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "the settings hold the service's key: the owner's alone";

  ASSERT_TRUE(app.StartLifecycle());
  EXPECT_FALSE(app.lemonadeProcess()) << "a server someone else runs is never started or held";
  waitForGateway();
  const app::BootstrapStatus lights = app.GetBootstrapStatus();
  EXPECT_TRUE(lights.lemonade.ok) << lights.lemonade.message;
  EXPECT_THAT(lights.lemonade.message, HasSubstr("external · 127.0.0.1:13305"));
  // The agent's light names the version the installed package says.
  EXPECT_EQ(lights.openclaw, (app::LightStatus{true, std::string(openclaw::kOpenclawVersion)}));

  auto turn = testsupport::RunAgentTurn(paths_, "service-probe", "Reply with exactly one word: pong");
  ASSERT_TRUE(turn) << turn.error().Message();
  ASSERT_EQ(turn->exit_code, 0) << turn->output;
  EXPECT_EQ(Json::parse(turn->output, nullptr, false)["result"]["payloads"][0]["text"], "pong") << turn->output;
  // The key is in the service's own environment (root put it there) and
  // in no process of ours, on no command line, in no file of the user's
  // but the settings (the program's log, the agent's configuration and
  // logs among them).
  expectKeyOnlyWithTheService();

  // The same service behind HTTPS with a private CA's certificate: refused
  // without the CA file, in words; with it the agent's turn answers again.
  testsupport::TempDir certs;
  const testsupport::TestCA ca = testsupport::MakeTestCA(certs.path());
  testsupport::TLSFront front(ca.server_cert, ca.server_key, app::kServerPort);
  const std::string httpsURL = "https://localhost:" + std::to_string(front.Port());
  const app::ServerProbe unverified = app.ProbeServer(httpsURL, serviceKey, "");
  EXPECT_FALSE(unverified.ok);
  EXPECT_THAT(unverified.error, HasSubstr("tls handshake with localhost:" + std::to_string(front.Port())));
  EXPECT_THAT(unverified.error, HasSubstr("certificate was refused"));
  const app::ServerProbe verified = app.ProbeServer(httpsURL, serviceKey, ca.ca_cert);
  ASSERT_TRUE(verified.ok) << verified.error;
  ASSERT_TRUE(app.UpdateSettings([&](settings::Settings& s) {
    s.ServerURL = verified.url;
    s.ServerCAFile = ca.ca_cert;
  }));
  waitForGateway();
  // The turn's chat request crosses TLS: the front relays it. (Kept
  // connections from the gateway's start may spare it a handshake; its
  // bytes cannot be spared.)
  const long relayedBefore = front.RelayedToBackend();
  auto secured = testsupport::RunAgentTurn(paths_, "service-https", "Reply with exactly one word: pong");
  ASSERT_TRUE(secured) << secured.error().Message();
  ASSERT_EQ(secured->exit_code, 0) << secured->output;
  EXPECT_EQ(Json::parse(secured->output, nullptr, false)["result"]["payloads"][0]["text"], "pong") << secured->output;
  EXPECT_GT(front.RelayedToBackend() - relayedBefore, 1000) << "the agent's turn did not cross the TLS front";
  EXPECT_THAT(app.GetBootstrapStatus().lemonade.message, HasSubstr("external · localhost:" + std::to_string(front.Port())));

  // The key is in the service's own environment (root put it there) and
  // in no process of ours, on no command line, in no file of the user's
  // but the settings (the program's log, the agent's configuration and
  // logs among them).
  expectKeyOnlyWithTheService();
  for (const std::string& line : log.Messages()) EXPECT_THAT(line, Not(HasSubstr(serviceKey)));

  // A stop, the next start's clean-up of an earlier run's children, and
  // the uninstaller with the server's removal opted in: it runs on as it
  // was, none of its files written.
  app.StopLifecycle();
  app.EndLeftovers();
  const std::string release = base::JoinPath({base::DirName(testsupport::binDir()), "release", "TolvaneNimboDrovet"});
  const std::string install = root_.Join("Apps/Tolvane Nimbo Drovet");
  fs::create_directories(base::FsPath(install));
  fs::copy(base::FsPath(release), base::FsPath(install),
           fs::copy_options::recursive | fs::copy_options::copy_symlinks | fs::copy_options::create_hard_links);
  auto uninstalled = platform::RunCommand({.exe = install + "/Uninstall",
                                           .args = {"--silent", "--with-lemonade"},
                                           .env = std::vector<std::string>{"PATH=/usr/bin:/bin", "HOME=" + root_.Join("home"),
                                                                           "USERPROFILE=" + root_.Join("home"),
                                                                           "LOCALAPPDATA=" + root_.Join("local")},
                                           .merge_stderr = true});
  ASSERT_TRUE(uninstalled) << uninstalled.error().Message();
  EXPECT_EQ(uninstalled->exit_code, 0) << uninstalled->output;
  ASSERT_TRUE(uninstalltest::DeletionEnded(root_.Join("home")));
  EXPECT_TRUE(serviceAnswers());
  EXPECT_TRUE(service.Running());
  EXPECT_THAT(uninstalltest::Diff(serviceFiles, uninstalltest::Take(service.Home())), IsEmpty());
}

}  // namespace
