#include "singleton/singleton.h"

#include <gtest/gtest.h>

#include "platform/instance_lock.h"

namespace singleton {
namespace {

// Each test its own name: tests may run in parallel processes.
constexpr std::string_view kName = "Local\\TolvaneTestSingletonA";
constexpr std::string_view kOtherName = "Local\\TolvaneTestSingletonB";

TEST(SingletonTest, SecondHolderIsRefusedUntilRelease) {
  Release();  // nothing held yet: no effect
  auto first = Acquire(kName);
  ASSERT_TRUE(first);
  ASSERT_TRUE(*first);
  // Another owner (a separate lock object, as another process would have).
  auto other = platform::InstanceLock::TryAcquire(kName);
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->has_value());
  Release();
  auto after = platform::InstanceLock::TryAcquire(kName);
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->has_value());
}

TEST(SingletonTest, AcquireWhileHeldElsewhereIsFalseWithoutError) {
  auto held = platform::InstanceLock::TryAcquire(kOtherName);
  ASSERT_TRUE(held && held->has_value());
  auto second = Acquire(kOtherName);
  ASSERT_TRUE(second);
  EXPECT_FALSE(*second);
}

}  // namespace
}  // namespace singleton
