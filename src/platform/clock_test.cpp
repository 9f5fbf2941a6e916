/*
 * Checks the local time texts against one fixed instant while switching TZ between UTC and zones
 * on either side of it.
 */
#include "platform/clock.h"

#include <ctime>

#include <gtest/gtest.h>

#include "testing/support.h"

namespace platform {
namespace {

TEST(LocalRFC3339, FractionTrimmedAndTheZoneOffset) {
#ifdef _WIN32
  GTEST_SKIP() << "the zone comes from the system settings on Windows";
#else
  testsupport::ScopedEnv env;
  using namespace std::chrono;
  const auto t = system_clock::from_time_t(1765850709);  // 2025-12-16T02:05:09Z
  env.Set("TZ", "UTC0");
  // localtime_r need not reread TZ by itself, so tzset follows each change.
  tzset();
  EXPECT_EQ(LocalRFC3339(t), "2025-12-16T02:05:09Z");
  EXPECT_EQ(LocalRFC3339(t + milliseconds(250)), "2025-12-16T02:05:09.25Z");
  EXPECT_EQ(LocalRFC3339(t + nanoseconds(1)), "2025-12-16T02:05:09.000000001Z");
  // POSIX TZ offsets count westward: "-1:30" means ahead of UTC, and "5" below means behind.
  env.Set("TZ", "XYZ-1:30");
  tzset();
  EXPECT_EQ(LocalRFC3339(t), "2025-12-16T03:35:09+01:30");
  env.Set("TZ", "XYZ5");
  tzset();
  EXPECT_EQ(LocalRFC3339(t), "2025-12-15T21:05:09-05:00");
  EXPECT_EQ(LocalDateDigits(t), "20251215") << "the local date, a day behind UTC here";
  env.Set("TZ", std::nullopt);
  tzset();
#endif
}

}  // namespace
}  // namespace platform
