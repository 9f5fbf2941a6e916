/*
 * Runs a real loopback server and client to check that a published address gives up its target
 * once, and tests the code store beneath it on its own.
 */
#include "net/handoff.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "net/client.h"

namespace net {
namespace {

using ::testing::HasSubstr;

TEST(HandOff, ARedirectToTheSecretAddressOnceAndNothingAfter) {
  HandOff handOff;
  const std::string target = "http://127.0.0.1:18789/#token=s3cret";
  auto address = handOff.Publish(target);
  ASSERT_TRUE(address) << address.error().Message();
  // (Windows' gtest has no bracket expressions: the code is read by hand.)
  ASSERT_TRUE(address->starts_with("http://127.0.0.1:")) << *address;
  // The 4 skips "/go/" itself, leaving the bare code.
  const std::string code = address->substr(address->find("/go/") + 4);
  EXPECT_EQ(code.size(), 32u);
  EXPECT_EQ(code.find_first_not_of("0123456789abcdef"), std::string::npos) << code;
  EXPECT_THAT(*address, ::testing::Not(HasSubstr("s3cret")));

  // A page that reached the port through a name of its own is turned away,
  // and does not spend the code.
  const std::string port = address->substr(17, address->find("/go/") - 17);
  // Only the Host header changes; the connection still goes to 127.0.0.1. The server compares Host
  // before it redeems, which is why the first proper fetch below still succeeds.
  for (const std::string& host : {"attacker.example:" + port, "localhost:" + port}) {
    auto foreign = Fetch({.url = *address, .host = host});
    ASSERT_TRUE(foreign);
    EXPECT_EQ(foreign->status, 403) << host;
  }

  auto first = Fetch({.url = *address});
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 303);
  EXPECT_EQ(FindHeader(first->headers, "Location"), target);
  EXPECT_EQ(FindHeader(first->headers, "Referrer-Policy"), "no-referrer");
  // A spent code, a wrong one and an empty one all get the same 410, so the answer does not tell
  // them apart. If the last digit was already 0, the second case merely repeats the first.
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

  // With a lifetime of zero the expiry equals the moment of issue. Redeem refuses when expires <=
  // now, so this holds even if the clock has not ticked in between.
  OneTimeCodes expired(std::chrono::seconds(0));
  auto stale = expired.Issue("pages");
  ASSERT_TRUE(stale);
  EXPECT_EQ(expired.Redeem(*stale), std::nullopt);
}

}  // namespace
}  // namespace net
