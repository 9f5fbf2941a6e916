// The agent brought to the release's version at a start, over doubles: an
// installer that lays out an agent package of the version asked for (or
// fails), a Node.js that answers --version from that package, and a
// gateway that answers its health route once started (or never).
#ifndef _WIN32
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/test_doubles.h"
#include "net/server.h"
#include "openclaw/gateway.h"
#include "openclaw/installer.h"

namespace app {
namespace {

using namespace std::chrono_literals;
using apptest::Harness;
using ::testing::Contains;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

// An agent package of `version` under the prefix `dir`, as npm leaves it.
void layAgent(const std::string& dir, const std::string& version) {
  openclaw::Paths at;
  at.OpenclawDir = dir;
  testsupport::WriteFileOrDie(base::JoinPath({dir, "node_modules", ".bin", "openclaw"}), "");
  testsupport::WriteFileOrDie(base::JoinPath({dir, "node_modules", "openclaw", "package.json"}),
                              R"({"name": "openclaw", "version": ")" + version + R"("})");
  testsupport::WriteFileOrDie(base::JoinPath({dir, "node_modules", "openclaw", "openclaw.mjs"}), "");
  testsupport::WriteFileOrDie(openclaw::NodeLlamaPrebuiltBinPath(at), "addon");
}

class FakeNpm final : public openclaw::Installer {
 public:
  openclaw::RunOutput Install(std::string_view, const openclaw::ProgressFunc&) override {
    return {"", base::Fail("not used")};
  }
  openclaw::RunOutput InstallInto(const std::string& prefix, std::string_view version,
                                  const openclaw::ProgressFunc&) override {
    ++runs;
    if (during) during();
    if (refuse) return {"npm error code E404\n", base::Fail("exit status 1")};
    layAgent(prefix, std::string(version));
    return {"added 1 package\n", {}};
  }
  std::atomic<bool> refuse{false};
  std::atomic<int> runs{0};
  std::function<void()> during;  // called while it installs
};

class AgentUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Node.js as far as --version goes: "OpenClaw <the package's version>".
    testsupport::WriteFileOrDie(h.paths.NodeExe,
                                "#!/bin/sh\nsed -n 's/.*\"version\": \"\\([^\"]*\\)\".*/OpenClaw \\1/p' "
                                "\"$(dirname \"$1\")/package.json\"\n");
    ::chmod(h.paths.NodeExe.c_str(), 0755);
    layAgent(h.paths.OpenclawDir, "2026.3.1");
    ASSERT_TRUE(h.app.AcknowledgeWarning());
    testsupport::WriteFileOrDie(base::JoinPath({h.paths.AppDir, "workspace", "notes.md"}), "mine");
    h.app.withInstaller(npm).withAgentUpdateWait(2s);
    gatewayPort = std::stoi(h.app.gatewayURL().substr(h.app.gatewayURL().rfind(':') + 1));
  }
  void TearDown() override {
    stop = true;
    if (health.joinable()) health.join();
    h.app.QuitApp();
  }

  // Once the gateway has been started, its health route answers.
  void gatewayAnswersOnceStarted() {
    health = std::thread([this] {
      while (!stop && !h.app.gatewayRunning()) std::this_thread::sleep_for(10ms);
      if (stop) return;
      auto server = net::Server::Listen("127.0.0.1", gatewayPort, [](net::Request&, net::ResponseWriter& w) {
        net::WritePlainText(w, 200, "ok");
      });
      while (!stop) std::this_thread::sleep_for(10ms);
    });
  }

  std::string installed() { return openclaw::InstalledAgentVersion(h.paths); }
  void expectTheOldAgentBack(const std::string& why) {
    EXPECT_EQ(installed(), "2026.3.1");
    EXPECT_FALSE(exists(".previous"));
    EXPECT_FALSE(exists(".next"));
    EXPECT_TRUE(h.app.gatewayRunning()) << "the old agent runs again";
    const std::string said = "The update to OpenClaw " + std::string(openclaw::kOpenclawVersion) + " failed: " + why +
                             "; still using 2026.3.1";
    EXPECT_EQ(h.app.agentUpdateNote(), said);
    EXPECT_THAT(h.app.GetBootstrapStatus().openclaw.message, HasSubstr(said));
    EXPECT_EQ(testsupport::ReadFileOrDie(base::JoinPath({h.paths.AppDir, "workspace", "notes.md"})), "mine");
  }
  bool exists(std::string_view suffix) { return base::Exists(h.paths.OpenclawDir + std::string(suffix)); }

  Harness h;
  std::shared_ptr<FakeNpm> npm = std::make_shared<FakeNpm>();
  int gatewayPort = 0;
  std::atomic<bool> stop{false};
  std::thread health;
};

TEST_F(AgentUpdateTest, TheNextStartBringsTheAgentToTheReleasesVersionAndKeepsTheUsersFiles) {
  gatewayAnswersOnceStarted();
  testsupport::LogCapture log;
  // What the page's "Updating…" view is given while npm runs.
  BootstrapStatus meanwhile;
  npm->during = [&] { meanwhile = h.app.GetBootstrapStatus(); };
  h.app.startup(std::make_shared<apptest::RecordingShell>());
  EXPECT_TRUE(meanwhile.updating);
  EXPECT_THAT(meanwhile.updateLines, Contains("OpenClaw 2026.3.1 → " + std::string(openclaw::kOpenclawVersion)));
  EXPECT_FALSE(h.app.GetBootstrapStatus().updating) << "the view closes with the update";
  EXPECT_EQ(installed(), openclaw::kOpenclawVersion);
  EXPECT_EQ(npm->runs, 1);
  EXPECT_FALSE(exists(".previous"));
  EXPECT_FALSE(exists(".next"));
  EXPECT_FALSE(exists("/.update-checked"));
  EXPECT_TRUE(h.app.gatewayRunning());
  EXPECT_EQ(h.app.agentUpdateNote(), "");
  EXPECT_EQ(testsupport::ReadFileOrDie(base::JoinPath({h.paths.AppDir, "workspace", "notes.md"})), "mine");
  EXPECT_THAT(log.Messages(), Contains("[update] OpenClaw 2026.3.1 → " + std::string(openclaw::kOpenclawVersion)));
  EXPECT_EQ(h.app.GetBootstrapStatus().openclaw, (LightStatus{true, std::string(openclaw::kOpenclawVersion)}));
}

// A failed update leaves the old agent in place and running, and says so:
// npm refused, or the new agent's gateway never answered.
TEST_F(AgentUpdateTest, ARefusedInstallKeepsTheOldAgentRunningAndSaysWhy) {
  npm->refuse = true;
  gatewayAnswersOnceStarted();
  h.app.startup(std::make_shared<apptest::RecordingShell>());
  expectTheOldAgentBack("exit status 1");
}

TEST_F(AgentUpdateTest, ANewAgentWhoseGatewayNeverAnswersIsTakenBack) {
  h.app.startup(std::make_shared<apptest::RecordingShell>());  // no gateway answers
  EXPECT_EQ(npm->runs, 1);
  expectTheOldAgentBack("its gateway did not answer");
}

// Killed at each phase of an update, the next start finds one agent whole:
// the new one when it was checked before the kill, else the old one.
TEST_F(AgentUpdateTest, AKillAtAnyPhaseLeavesTheOldOrTheNewAgent) {
  const std::string current = h.paths.OpenclawDir, next = current + ".next", previous = current + ".previous";
  const std::string newer(openclaw::kOpenclawVersion);
  struct Case {
    std::string name;
    std::function<void()> leave;  // the folders as the kill left them
    std::string settledOn;
  } cases[] = {
      {"during the staging install", [&] { layAgent(next, newer); }, "2026.3.1"},
      {"after the check, before the swap",
       [&] {
         layAgent(next, newer);
         testsupport::WriteFileOrDie(next + "/.update-checked", newer);
       },
       "2026.3.1"},
      {"between the two renames",
       [&] {
         layAgent(next, newer);
         testsupport::WriteFileOrDie(next + "/.update-checked", newer);
         fs::rename(base::FsPath(current), base::FsPath(previous));
       },
       newer},
      {"after the swap, before the gateway answered",
       [&] {
         fs::rename(base::FsPath(current), base::FsPath(previous));
         layAgent(current, newer);
         testsupport::WriteFileOrDie(current + "/.update-checked", newer);
       },
       newer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& dir : {current, next, previous}) fs::remove_all(base::FsPath(dir));
    layAgent(current, "2026.3.1");
    c.leave();
    h.app.settleAgentUpdate();
    EXPECT_EQ(installed(), c.settledOn);
    EXPECT_FALSE(exists(".next"));
    EXPECT_EQ(exists(".previous"), c.settledOn == newer) << "the old agent stays aside until the gateway answers";
  }
  // The last one's gateway answers at this start: the update completes.
  gatewayAnswersOnceStarted();
  h.app.startup(std::make_shared<apptest::RecordingShell>());
  EXPECT_EQ(installed(), newer);
  EXPECT_FALSE(exists(".previous"));
  EXPECT_EQ(npm->runs, 0) << "nothing was installed again";
}

}  // namespace
}  // namespace app
#endif
