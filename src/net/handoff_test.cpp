#include "net/handoff.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "net/client.h"

namespace net {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;

TEST(HandOff, ARedirectToTheSecretAddressOnceAndNothingAfter) {
  HandOff handOff;
  const std::string target = "http://127.0.0.1:18789/#token=s3cret";
  auto address = handOff.Publish(target);
  ASSERT_TRUE(address) << address.error().Message();
  EXPECT_THAT(*address, MatchesRegex("http://127\\.0\\.0\\.1:[0-9]+/go/[0-9a-f]{32}"));
  EXPECT_THAT(*address, ::testing::Not(HasSubstr("s3cret")));

  auto first = Fetch({.url = *address});
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 303);
  EXPECT_EQ(FindHeader(first->headers, "Location"), target);
  EXPECT_EQ(FindHeader(first->headers, "Referrer-Policy"), "no-referrer");
  for (const std::string& spent : {*address, address->substr(0, address->size() - 1) + "0",
                                   address->substr(0, address->find("/go/")) + "/go/"}) {
    auto again = Fetch({.url = spent});
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 410) << spent;
    EXPECT_FALSE(FindHeader(again->headers, "Location"));
  }
  // Each open gets its own address.
  EXPECT_NE(handOff.Publish(target).value(), *address);
}

TEST(OneTimeCodes, GoodOnceAndOnlyWithinTheirLifetime) {
  OneTimeCodes codes;
  auto code = codes.Issue("pages");
  ASSERT_TRUE(code);
  EXPECT_EQ(code->size(), 32u);
  EXPECT_EQ(codes.Redeem(*code), "pages");
  EXPECT_EQ(codes.Redeem(*code), std::nullopt);
  EXPECT_EQ(codes.Redeem(""), std::nullopt);

  OneTimeCodes expired(std::chrono::seconds(0));
  auto stale = expired.Issue("pages");
  ASSERT_TRUE(stale);
  EXPECT_EQ(expired.Redeem(*stale), std::nullopt);
}

}  // namespace
}  // namespace net
