/*
 * Checks the show channel over real loopback HTTP: which requests it refuses, that AskToShow
 * reaches the callback, and what AskToShow reports when the instance file is absent, malformed or
 * left behind by a dead instance. Each test uses its own temporary data folder, so the instance
 * file of one cannot disturb the other.
 */
#include "singleton/show_channel.h"

#include <atomic>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/json.h"
#include "net/client.h"
#include "testing/support.h"

namespace singleton {
namespace {

TEST(ShowChannelTest, OnlyTheSecretFromTheInstanceFileShowsTheWindow) {
  testsupport::TempDir dir;
  // Atomic because the callback runs on a connection's thread while the test thread reads the
  // count.
  std::atomic<int> shown{0};
  auto channel = ShowChannel::Start(dir.path(), [&] { ++shown; });
  ASSERT_TRUE(channel) << channel.error().Message();
  const std::string file = dir.Join(std::string(kInstanceFile));
  auto record = base::ParseJSON(base::ReadFile(file).value_or(""));
  ASSERT_TRUE(record);
  const std::string url = "http://127.0.0.1:" + std::to_string((*record)["port"].get<int>()) + "/show";
  const std::string secret = (*record)["secret"];
  // 32 random bytes written as hex give 64 characters.
  EXPECT_EQ(secret.size(), 64u);

  struct Case {
    const char* name;
    std::string method, path, auth;
  };
  // Each row departs from a valid request in one respect, so a 403 points at the check that made
  // it.
  const Case refused[] = {
      {"no secret", "POST", "/show", ""},
      {"another secret", "POST", "/show", "Bearer " + std::string(64, '0')},
      {"the secret's prefix", "POST", "/show", "Bearer " + secret.substr(0, 32)},
      {"a GET", "GET", "/show", "Bearer " + secret},
      {"another path", "POST", "/quit", "Bearer " + secret},
  };
  for (const auto& c : refused) {
    net::Headers headers;
    if (!c.auth.empty()) net::SetHeader(headers, "Authorization", c.auth);
    auto answer = net::Fetch({.method = c.method,
                              .url = "http://127.0.0.1:" + std::to_string((*record)["port"].get<int>()) + c.path,
                              .headers = headers});
    ASSERT_TRUE(answer) << c.name;
    EXPECT_EQ(answer->status, 403) << c.name;
  }
  EXPECT_EQ(shown, 0);

  ASSERT_TRUE(AskToShow(dir.path()));
  EXPECT_EQ(shown, 1);

  // Destroys the channel, which stops the server and then removes the file.
  channel->reset();
  EXPECT_FALSE(base::Exists(file)) << "the file goes with the channel";
  EXPECT_FALSE(AskToShow(dir.path()));
}

TEST(ShowChannelTest, AskingWithoutARunningInstanceSaysWhy) {
  testsupport::TempDir dir;
  auto missing = AskToShow(dir.path());
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(base::ErrNotExist));

  // The port is a string and the secret is missing; the port's type check is the first to fail.
  testsupport::WriteFileOrDie(dir.Join(std::string(kInstanceFile)), "{\"port\": \"x\"}");
  auto damaged = AskToShow(dir.path());
  ASSERT_FALSE(damaged);
  EXPECT_NE(damaged.error().Message().find("is damaged"), std::string::npos);

  // An instance that was killed left its file: nobody answers on the port.
  testsupport::WriteFileOrDie(dir.Join(std::string(kInstanceFile)),
                              "{\"port\": " + std::to_string(testsupport::FreePort()) + ", \"secret\": \"ab\"}");
  EXPECT_FALSE(AskToShow(dir.path()));
}

}  // namespace
}  // namespace singleton
