/*
 * Checks Lifecycle in two ways: with a mocked client and runner, where server replies are scripted
 * and no process is launched, and, outside Windows, with shell scripts run as real children. The
 * mocks also count calls, so Times(0) shows that a path leaves the server or the runner alone. The
 * tests with real children use a client whose endpoint is expected not to answer, so the outcome
 * depends on what the runner sees of the script and on the clock.
 */
#include "lemonade/lifecycle.h"
#include "lemonade/paths.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/files.h"
#include "lemonade/api_key.h"
#include "testing/mock_runner.h"
#include "testing/support.h"

namespace lemonade {
namespace {

using ::testing::_;
using ::testing::Contains;
using ::testing::Optional;
using ::testing::Return;

class MockClient : public Client {
 public:
  MOCK_METHOD(base::Result<std::int64_t>, EffectiveCtxSize, (const base::Context&), (override));
  MOCK_METHOD(base::Result<std::string>, EffectiveLlamaCppBackend, (const base::Context&), (override));
  MOCK_METHOD(base::Result<Health>, GetHealth, (const base::Context&), (override));
  MOCK_METHOD(base::Result<std::vector<Model>>, ListModels, (const base::Context&), (override));
  MOCK_METHOD(base::Status, RequestShutdown, (const base::Context&), (override));
  MOCK_METHOD(base::Status, SetCtxSize, (const base::Context&, std::int64_t), (override));
  MOCK_METHOD(base::Status, SetLlamaCppBackend, (const base::Context&, std::string_view), (override));
  MOCK_METHOD(base::Status, Unload, (const base::Context&), (override));
  MOCK_METHOD(base::Result<std::string>, Version, (const base::Context&), (override));
};

using testsupport::MockRunner;

// Wraps ErrUnavailable under another message, since Lifecycle has to recognise the error by Is and
// not by its text.
base::Error unavailable() { return base::Error::WrapWithMessage("lemonade unavailable: x", ErrUnavailable); }

// A health reply with one loaded model at context size ctx; 0 plays a size the server does not
// report.
Health loadedAt(std::int64_t ctx) {
  Health h;
  h.AllModelsLoaded.push_back({.ModelName = "M", .RecipeOptions = {ctx}});
  return h;
}

class LifecycleTest : public ::testing::Test {
 protected:
  std::shared_ptr<MockClient> client_ = std::make_shared<MockClient>();
  std::shared_ptr<MockRunner> runner_ = std::make_shared<MockRunner>();
  // Has to stay the last member: it is built from the two mocks above, and members are initialised
  // in order of declaration.
  Lifecycle lc_{runner_, "/opt/LemonadeServer", client_};
};

TEST_F(LifecycleTest, StartReusesAnAnsweringServer) {
  EXPECT_CALL(*client_, Version(_)).WillOnce(Return(std::string("10.6.0")));
  EXPECT_CALL(*runner_, Start).Times(0);
  auto started = lc_.Start();
  ASSERT_TRUE(started);
  // The outer Result holds a value, but the optional inside is empty: there is no process of ours
  // to stop.
  EXPECT_FALSE(*started);
}

TEST_F(LifecycleTest, StartSpawnsWhenNothingAnswers) {
  // This error is neither of the two kinds Start handles specially, so it goes straight to the
  // launch after a single probe.
  EXPECT_CALL(*client_, Version(_)).WillOnce(Return(std::unexpected(unavailable())));
  // The server, alone of our children, is given this run's key.
  UseAPIKey("this-runs-key");
  // The destructor resets the key even when an ASSERT leaves the test early, so it does not carry
  // over into later tests.
  struct KeyReset {
    ~KeyReset() { UseAPIKey(""); }
  } keyReset;
  // No log was set, so the launch is expected through Start and not StartWithLog.
  EXPECT_CALL(*runner_, Start(std::string_view("/opt/LemonadeServer"), ServerArguments(kDefaultPort),
                              Optional(Contains("LEMONADE_API_KEY=this-runs-key"))))
      .WillOnce(Return(winproc::Process{42, "/opt/LemonadeServer"}));
  auto started = lc_.Start();
  ASSERT_TRUE(started && *started);
  EXPECT_EQ((*started)->Pid, 42);
}

TEST_F(LifecycleTest, AServerWithAnotherKeyThatIsNotOursIsNamedNeverReplaced) {
  // Nothing of ours runs from /opt: the server on the port is someone else's.
  EXPECT_CALL(*client_, Version(_)).WillOnce(Return(std::unexpected(ErrForeignKey)));
  EXPECT_CALL(*runner_, Start).Times(0);
  auto started = lc_.Start();
  ASSERT_FALSE(started);
  // Wrapping has to keep the error's kind for Is while putting its own words in front of the
  // message, so both are checked.
  EXPECT_TRUE(started.error().Is(ErrForeignKey));
  EXPECT_EQ(started.error().Message(), "start the LLM server: the LLM server on this port wants another key");
}

TEST_F(LifecycleTest, WaitReadyAndShutdown) {
  // A zero timeout has passed before the first probe, hence no Version call.
  EXPECT_CALL(*client_, Version(_)).Times(0);
  EXPECT_FALSE(lc_.WaitReady(std::chrono::milliseconds(0)));

  EXPECT_CALL(*client_, RequestShutdown(_)).WillOnce(Return(std::unexpected(unavailable())));
  EXPECT_TRUE(lc_.Shutdown(std::chrono::seconds(10)));

  // A status 500 does not prove that the server is gone, so Shutdown goes on to probe, and the
  // failing Version is what makes it true.
  EXPECT_CALL(*client_, RequestShutdown(_))
      .WillOnce(Return(std::unexpected(base::Error("lemonade: POST x status 500"))));
  // Takes precedence over the Times(0) above, because gmock tries the newest matching expectation
  // first.
  EXPECT_CALL(*client_, Version(_)).WillOnce(Return(std::unexpected(unavailable())));
  EXPECT_TRUE(lc_.Shutdown(std::chrono::seconds(10)));
}

TEST_F(LifecycleTest, ReconcileLowersAndUnloadsInLightModes) {
  // 32768 differs from 16384 and lowering is allowed, so the setting and the loaded model are both
  // stale.
  EXPECT_CALL(*client_, EffectiveCtxSize(_)).WillOnce(Return(32768));
  EXPECT_CALL(*client_, SetCtxSize(_, 16384)).WillOnce(Return(base::Status()));
  EXPECT_CALL(*client_, GetHealth(_)).WillOnce(Return(loadedAt(32768)));
  EXPECT_CALL(*client_, Unload(_)).WillOnce(Return(base::Status()));
  EXPECT_TRUE(lc_.ReconcileRuntimeCtx(16384, true).value());
}

TEST_F(LifecycleTest, ReconcileNeverLowersInFullMode) {
  EXPECT_CALL(*client_, EffectiveCtxSize(_)).WillOnce(Return(65536));
  EXPECT_CALL(*client_, SetCtxSize).Times(0);
  // The loaded model is above the target as well, which is no reason to unload it when sizes may
  // only rise.
  EXPECT_CALL(*client_, GetHealth(_)).WillOnce(Return(loadedAt(65536)));
  EXPECT_CALL(*client_, Unload).Times(0);
  EXPECT_FALSE(lc_.EnsureRuntimeCtx(32768).value());
}

TEST_F(LifecycleTest, UnknownLoadedSizeIsNeverUnloaded) {
  EXPECT_CALL(*client_, EffectiveCtxSize(_)).WillOnce(Return(8192));
  // Compared plainly, 0 differs from 8192 and would be stale; only the check for sizes of 0 or
  // less keeps the model loaded.
  EXPECT_CALL(*client_, GetHealth(_)).WillOnce(Return(loadedAt(0)));
  EXPECT_CALL(*client_, Unload).Times(0);
  EXPECT_FALSE(lc_.ReconcileRuntimeCtx(8192, true).value());
}

TEST_F(LifecycleTest, BackendPinOnTheRunningServer) {
  EXPECT_CALL(*client_, EffectiveLlamaCppBackend(_)).WillOnce(Return(std::string("")));
  EXPECT_CALL(*client_, SetLlamaCppBackend).Times(0);
  EXPECT_FALSE(lc_.EnsureRuntimeBackend("vulkan").value());

  EXPECT_CALL(*client_, EffectiveLlamaCppBackend(_)).WillOnce(Return(std::string("cpu")));
  EXPECT_CALL(*client_, SetLlamaCppBackend(_, std::string_view("vulkan"))).WillOnce(Return(base::Status()));
  // That a model is loaded is what triggers the unload; its context size plays no part here.
  EXPECT_CALL(*client_, GetHealth(_)).WillOnce(Return(loadedAt(8192)));
  EXPECT_CALL(*client_, Unload(_)).WillOnce(Return(base::Status()));
  EXPECT_TRUE(lc_.EnsureRuntimeBackend("vulkan").value());

  // A failed query ends the call at once, with the error's kind intact.
  EXPECT_CALL(*client_, EffectiveLlamaCppBackend(_)).WillOnce(Return(std::unexpected(unavailable())));
  EXPECT_TRUE(lc_.EnsureRuntimeBackend("vulkan").error().Is(ErrUnavailable));
}

#ifndef _WIN32
// Real children: a server that ends at start is reported at once, with how
// it ended and what it printed last; one that never answers runs out the
// time as ErrNotReady.
TEST(LifecycleExitTest, AServerThatEndsAtStartIsReportedAtOnce) {
  testsupport::TempDir dir;
  const std::string server = dir.Join("LemonadeServer");
  // The script writes to both standard output and standard error, and the expected message needs
  // both to reach the log.
  testsupport::WriteFileOrDie(server,
                              "#!/bin/sh\necho 'loading resources'\n"
                              "echo 'error: resources/models.json is missing' >&2\nexit 1\n");
  // The script has to be executable, or the launch itself would fail.
  std::filesystem::permissions(base::FsPath(server), std::filesystem::perms::owner_all);
  // These 25 bytes are in the log before the start, so the recorded offset is 25 and the line
  // stays out of the message below.
  testsupport::WriteFileOrDie(dir.Join("server.log"), "a line of an earlier run\n");
  auto runner = winproc::NewExecRunner();
  Lifecycle lc(runner, server, New("http://127.0.0.1:1"));
  lc.WithLog(dir.Join("server.log"));

  auto started = lc.Start();
  ASSERT_TRUE(started && started->has_value());
  const auto began = std::chrono::steady_clock::now();
  auto ready = lc.WaitReadyOrExit(*started, std::chrono::seconds(10));
  // Far below the 10 s timeout, so the return must come from noticing the exit and not from
  // running out of time.
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(2));
  ASSERT_FALSE(ready);
  EXPECT_EQ(ready.error().Message(),
            "the LLM server ended at start (exit status 1); its last output: loading resources | "
            "error: resources/models.json is missing");
}

TEST(LifecycleExitTest, AServerThatNeverAnswersRunsOutTheTime) {
  testsupport::TempDir dir;
  const std::string server = dir.Join("LemonadeServer");
  // exec replaces the shell with sleep, so Stop acts on the sleeping process itself and not on a
  // parent shell.
  testsupport::WriteFileOrDie(server, "#!/bin/sh\nexec sleep 30\n");
  std::filesystem::permissions(base::FsPath(server), std::filesystem::perms::owner_all);
  auto runner = winproc::NewExecRunner();
  Lifecycle lc(runner, server, New("http://127.0.0.1:1"));
  auto started = lc.Start();
  ASSERT_TRUE(started && started->has_value());
  // With probes that fail at once, this makes about four of them, near 0, 300, 600 and 700 ms, the
  // last after a shortened sleep.
  auto ready = lc.WaitReadyOrExit(*started, std::chrono::milliseconds(700));
  ASSERT_FALSE(ready);
  EXPECT_TRUE(ready.error().Is(ErrNotReady));
  // Running out of time does not end the child, so the test stops it; otherwise it would sleep on
  // for up to 30 s.
  EXPECT_TRUE(lc.Stop(*started));
}
#endif

}  // namespace
}  // namespace lemonade
