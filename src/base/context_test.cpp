/*
 * Checks that cancellation and deadlines set on an ancestor reach contexts created below it.
 */
#include "base/context.h"

#include <thread>

#include <gtest/gtest.h>

namespace base {
namespace {

using namespace std::chrono_literals;

TEST(ContextTest, CancellationAndDeadlinesFlowToChildren) {
  auto root = Context::Background();
  EXPECT_FALSE(root->Done());
  EXPECT_FALSE(root->Deadline());
  auto child = Context::WithCancel(root);
  auto grandchild = Context::WithTimeout(child, 1h);
  // Cancelling after the children exist shows that they look the state up instead of copying it at
  // creation.
  root->Cancel();
  ASSERT_TRUE(grandchild->Err());
  EXPECT_TRUE(grandchild->Err()->Is(ErrCanceled));

  auto short_lived = Context::WithTimeout(Context::Background(), 10ms);
  auto longer = Context::WithTimeout(short_lived, 1h);
  EXPECT_EQ(longer->Deadline(), short_lived->Deadline());
  // Sleeping 20 ms passes the inherited 10 ms deadline, so Remaining must clamp to zero instead of
  // going negative.
  std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(longer->Err());
  EXPECT_TRUE(longer->Err()->Is(ErrDeadlineExceeded));
  EXPECT_EQ(longer->Remaining(), Context::Clock::duration::zero());
}

}  // namespace
}  // namespace base
