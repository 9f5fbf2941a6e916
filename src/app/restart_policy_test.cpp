#include "app/restart_policy.h"

#include <gtest/gtest.h>

namespace app {
namespace {

using namespace std::chrono_literals;
using Clock = RestartPolicy::Clock;

TEST(RestartPolicyTest, BacksOffPausesAndStartsOver) {
  struct Step {
    Clock::duration at;      // time of the exit since the start of the table
    Clock::duration ranFor;  // how long the child had run
    RestartPolicy::Decision want;
  };
  const std::vector<Step> steps = {
      {0s, 1s, {true, 1000ms, 1}},
      {2s, 1s, {true, 2000ms, 2}},
      {5s, 1s, {true, 4000ms, 3}},
      // Ran two minutes: healthy again, the wait starts over (the crash
      // still counts in the ten-minute window).
      {3min, 2min, {true, 1000ms, 4}},
      {3min + 2s, 1s, {false, 0ms, 5}},  // the fifth within ten minutes
      {20min, 5min, {false, 0ms, 1}},    // paused until started on purpose
  };
  RestartPolicy policy;
  const auto origin = Clock::now();
  for (const auto& s : steps) {
    SCOPED_TRACE(std::chrono::duration_cast<std::chrono::seconds>(s.at).count());
    EXPECT_EQ(policy.OnExit(origin + s.at, s.ranFor), s.want);
  }
  EXPECT_TRUE(policy.Paused());
  policy.Reset();
  EXPECT_FALSE(policy.Paused());
  EXPECT_EQ(policy.OnExit(origin + 21min, 1s), (RestartPolicy::Decision{true, 1000ms, 1}));
}

TEST(RestartPolicyTest, TheWaitStopsGrowingAtThirtySeconds) {
  RestartPolicy policy;
  auto now = Clock::now();
  std::vector<long> delays;
  // Spread out so that the window never holds five exits.
  for (int i = 0; i < 8; ++i) {
    now += 3min;
    delays.push_back(static_cast<long>(policy.OnExit(now, 1s).delay.count()));
  }
  EXPECT_EQ(delays, (std::vector<long>{1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000}));
}

}  // namespace
}  // namespace app
