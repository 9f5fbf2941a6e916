// The App called from every side at once, as the shell's start-up hook,
// the page, the tray and the adapter's request threads do. Also built
// alone under ThreadSanitizer (scripts/build.sh tsan).
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/test_doubles.h"

namespace {

using apptest::Harness;
using apptest::RecordingShell;

// Every entry point at once, as the shell's hook, the page, the tray and
// the adapter call them; run under ThreadSanitizer in CI.
TEST(AppConcurrency, EveryCallerAtOnceEndsInAConsistentState) {
  Harness h;
  h.tool->lines = 3;
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  const auto spawn = [&](std::function<void()> work) {
    threads.emplace_back([&go, work] {
      while (!go) std::this_thread::yield();
      work();
    });
  };
  spawn([&] { h.app.startup(std::make_shared<RecordingShell>()); });
  spawn([&] { (void)h.app.StartLifecycle(); });
  spawn([&] {
    for (const char* mode : {"full", "read", "chat", "full"}) {
      ASSERT_TRUE(h.app.UpdateSettings([&](settings::Settings& s) { s.ToolMode = mode; }));
    }
  });
  spawn([&] {
    for (int i = 0; i < 4; ++i) {
      ASSERT_TRUE(h.app.UpdateSettings([&](settings::Settings& s) { s.AllowWebSearch = !s.AllowWebSearch; }));
    }
  });
  spawn([&] {
    for (int i = 0; i < 20; ++i) h.app.reconcileRuntimeCtx("new-session", h.app.ctxAllowsLower());
  });
  spawn([&] {
    for (int i = 0; i < 5; ++i) {
      h.app.PullModel("M-" + std::to_string(i));
      h.app.CancelPull();
    }
  });
  spawn([&] {
    for (int i = 0; i < 200; ++i) {
      const settings::Settings s = h.app.GetSettings();
      ASSERT_FALSE(s.DefaultModel.empty());
      (void)h.app.gatewayRunning();
    }
  });
  spawn([&] {
    // Children die on their own now and then; the supervisor restarts them.
    for (int i = 0; i < 3; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      if (auto g = h.app.gatewayProcess()) h.runner->Crash(g->Pid);
    }
  });
  go = true;
  for (auto& t : threads) t.join();

  // Both updaters' edits landed: neither read-modify-write undid the other.
  const settings::Settings end = h.app.GetSettings();
  EXPECT_EQ(end.ToolMode, "full");
  EXPECT_FALSE(end.AllowWebSearch);
  EXPECT_EQ(settings::Load(h.join("app/config/settings.json")).value(), end);
  EXPECT_LE(h.runner->Starts(h.serverExe), 1) << "the prewarm and the start share one server";
  h.app.StopLifecycle();
  // No restart that was pending comes back after the stop.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(h.runner->Live(), 0);
}

}  // namespace
