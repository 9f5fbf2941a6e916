/*
 * Tests the health check against real servers on the loopback address, and the start of the
 * gateway against a mock runner, so that no Node.js process is needed. The mock records the
 * arguments, environment and log path it is given, which are then compared with literal values.
 */
#include "openclaw/gateway.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/files.h"
#include "net/server.h"
#include "testing/mock_runner.h"
#include "testing/support.h"

namespace openclaw {
namespace {

using ::testing::_;
using ::testing::Return;

TEST(GatewayHealthTest, StatusBelow500CountsAsRunning) {
  struct Case {
    int status;
    bool healthy;
  };
  // 499 and 500 sit on either side of the limit; 404 shows that an unknown page still counts as an
  // answer.
  for (const Case c : {Case{200, true}, Case{404, true}, Case{499, true}, Case{500, false},
                       Case{503, false}}) {
    // Port 0 lets the system pick a free port, read back below through Port(). The handler refers
    // to `c`, which outlives the server of the same round.
    auto server = net::Server::Listen("127.0.0.1", 0, [&](net::Request&, net::ResponseWriter& w) {
      w.WriteHeader(c.status);
    });
    ASSERT_TRUE(server);
    EXPECT_EQ(IsGatewayHealthy(fmt::format("http://127.0.0.1:{}/health", (*server)->Port())),
              c.healthy)
        << c.status;
  }
}

TEST(GatewayHealthTest, NothingListeningIsNotHealthy) {
  // The inner block ends the server before the request is made, leaving a port number that was
  // valid a moment ago and that nothing should be listening on.
  int port = 0;
  {
    auto server = net::Server::Listen("127.0.0.1", 0, [](net::Request&, net::ResponseWriter&) {});
    ASSERT_TRUE(server);
    port = (*server)->Port();
  }
  EXPECT_FALSE(IsGatewayHealthy(fmt::format("http://127.0.0.1:{}/health", port)));
}

TEST(GatewayTest, InstalledWhenTheCommandShimExists) {
  testsupport::TempDir dir;
  const Paths paths{.OpenclawDir = dir.path()};
  EXPECT_FALSE(IsOpenclawInstalled(paths));
  // An empty file is enough, because only its existence is checked.
  testsupport::WriteFileOrDie(installedMarkerPath(paths), "");
  EXPECT_TRUE(IsOpenclawInstalled(paths));
  EXPECT_FALSE(IsOpenclawInstalled(Paths{}));
}

TEST(GatewayTest, StartRunsTheEntryScriptWithConfigPathLast) {
  const Paths paths{.NodeExe = "/opt/app/node/node",
                    .AppDir = "/data/app",
                    .OpenclawDir = "/data/app/openclaw",
                    .ConfigPath = "/data/app/config/openclaw.json",
                    .CacheDir = "/data/app/cache"};
  auto runner = std::make_shared<testsupport::MockRunner>();
  std::vector<std::string> args;
  winproc::Env env;
  std::string log;
  EXPECT_CALL(*runner, StartWithLog(std::string_view("/opt/app/node/node"), _, _, _))
      .WillOnce([&](std::string_view, const std::vector<std::string>& a, const winproc::Env& e,
                    std::string_view l) {
        // Copied out of the call so that they can be examined after Start returns; the log path
        // arrives as a view and needs a string of its own.
        args = a;
        env = e;
        log = std::string(l);
        return base::Result<winproc::Process>(winproc::Process{.Pid = 42, .Name = "node"});
      });
  const winproc::Process stopped{.Pid = 42, .Name = "node"};
  EXPECT_CALL(*runner, Stop(stopped)).WillOnce(Return(base::Status()));

  GatewayManager gateway = NewGatewayManager(runner, paths);
  auto process = gateway.Start();
  ASSERT_TRUE(process);
  EXPECT_EQ(args, (std::vector<std::string>{
                      base::JoinPath({"/data/app/openclaw/node_modules/openclaw/openclaw.mjs"}),
                      "gateway", "run", "--port", "18789", "--verbose"}));
  ASSERT_TRUE(env.has_value());
  EXPECT_EQ(env->back(), "OPENCLAW_CONFIG_PATH=/data/app/config/openclaw.json");
  // Start appends two entries to the isolated environment, so they are the last two in this order,
  // and PATH stays in front.
  EXPECT_EQ(env->at(env->size() - 2), "OPENCLAW_NO_RESPAWN=1");
  EXPECT_TRUE(env->front().starts_with("PATH="));
  EXPECT_EQ(log, base::JoinPath({"/data/app", "logs", "gateway.log"}));
  EXPECT_TRUE(gateway.Stop(*process));
}

TEST(GatewayTest, StartErrorsComeFromTheRunnerUnchanged) {
  auto runner = std::make_shared<testsupport::MockRunner>();
  EXPECT_CALL(*runner, StartWithLog(_, _, _, _))
      .WillOnce(Return(base::Result<winproc::Process>(base::Fail("exec: node not found"))));
  auto process = NewGatewayManager(runner, Paths{}).Start();
  ASSERT_FALSE(process);
  // The text must match in full: a prefix added on the way through Start would fail here.
  EXPECT_EQ(process.error().Message(), "exec: node not found");
}

}  // namespace
}  // namespace openclaw
