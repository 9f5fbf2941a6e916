/*
 * Checks the message text, the chain of causes and the identity of errors after wrapping, copying
 * and formatting.
 */
#include "base/error.h"

#include <gtest/gtest.h>

namespace base {
namespace {

const Error kFixed = Error::Fixed("server unavailable");

TEST(ErrorTest, WrapBuildsChainAndKeepsFixedErrorTestable) {
  const Error inner = Error::Wrap("dial tcp", kFixed);
  const Error outer = Error::Wrap("lemonade start", inner);
  EXPECT_EQ(outer.Message(), "lemonade start: dial tcp: server unavailable");
  EXPECT_TRUE(outer.Is(kFixed));
  // Is() compares nodes, so it also recognises an ordinary wrapped error, not just one made by
  // Fixed.
  EXPECT_TRUE(outer.Is(inner));
  ASSERT_NE(outer.Cause(), nullptr);
  // Cause() goes down one level only: it gives the "dial tcp" error, not the innermost one.
  EXPECT_EQ(outer.Cause()->Message(), "dial tcp: server unavailable");
}

TEST(ErrorTest, EqualTextIsNotTheFixedError) {
  // The same text in a separately built error has its own node, so neither it nor a wrapper around
  // it may match.
  const Error lookalike("server unavailable");
  EXPECT_FALSE(lookalike.Is(kFixed));
  EXPECT_FALSE(Error::Wrap("x", lookalike).Is(kFixed));
  EXPECT_TRUE(Error(kFixed).Is(kFixed));  // copies keep the identity
}

TEST(ErrorTest, WrapWithMessageKeepsCauseWherever) {
  const Error e = Error::WrapWithMessage("read failed (server unavailable)", kFixed);
  EXPECT_EQ(e.Message(), "read failed (server unavailable)");
  EXPECT_TRUE(e.Is(kFixed));
}

TEST(ErrorTest, FormatsAsItsMessage) {
  EXPECT_EQ(fmt::format("[{}]", Error::Wrap("a", Error("b"))), "[a: b]");
}

}  // namespace
}  // namespace base
