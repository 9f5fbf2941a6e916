/*
 * Checks how an Upstream turns its base address and dialect into request URLs, and how typed text
 * becomes a base address or a refusal. Both tests are tables run through one loop, so a new case
 * is a new row. The refusals are compared word for word, so rewording a message in the code means
 * changing its row here as well.
 */
#include "lemonade/upstream.h"

#include <gtest/gtest.h>

namespace lemonade {
namespace {

TEST(UpstreamTest, RoutesFollowTheDialectUnlessTheAddressHasAPrefix) {
  struct Case {
    std::string base;
    Dialect dialect;
    std::string chat, health, origin, authority;
  };
  const Case cases[] = {
      {"http://127.0.0.1:13305", Dialect::kLemonade, "http://127.0.0.1:13305/api/v1/chat/completions",
       "http://127.0.0.1:13305/api/v1/health", "http://127.0.0.1:13305", "127.0.0.1:13305"},
      {"https://gpu-box:8443", Dialect::kOpenAI, "https://gpu-box:8443/v1/chat/completions",
       "https://gpu-box:8443/v1/models", "https://gpu-box:8443", "gpu-box:8443"},
      {"http://localhost:11434", Dialect::kOllama, "http://localhost:11434/v1/chat/completions",
       "http://localhost:11434/v1/models", "http://localhost:11434", "localhost:11434"},
      {"https://cluster.example/team/v1", Dialect::kOpenAI, "https://cluster.example/team/v1/chat/completions",
       "https://cluster.example/team/v1/models", "https://cluster.example", "cluster.example"},
      {"https://ws.example/lemonade/api/v1", Dialect::kLemonade, "https://ws.example/lemonade/api/v1/chat/completions",
       "https://ws.example/lemonade/api/v1/health", "https://ws.example", "ws.example"},
  };
  for (const auto& c : cases) {
    // Puts the row's address into a failure message, since the expectations below read the same
    // for each row.
    SCOPED_TRACE(c.base);
    const Upstream u{.base_url = c.base, .dialect = c.dialect};
    EXPECT_EQ(u.Route("chat/completions"), c.chat);
    EXPECT_EQ(u.HealthURL(), c.health);
    EXPECT_EQ(u.Origin(), c.origin);
    EXPECT_EQ(u.Authority(), c.authority);
  }
}

TEST(UpstreamTest, AddressesAreTidiedOrRefusedInWords) {
  const std::pair<std::string, std::string> good[] = {
      {" https://gpu-box:8443/v1/ ", "https://gpu-box:8443/v1"},
      {"http://[::1]:8000", "http://[::1]:8000"},
      {"http://localhost", "http://localhost"},
  };
  // A refused address turns into "error" here, so it fails as a mismatch instead of being read as
  // a value.
  for (const auto& [typed, tidy] : good) EXPECT_EQ(NormalizeServerAddress(typed).value_or("error"), tidy) << typed;
  const std::pair<std::string, std::string> bad[] = {
      {"gpu-box:8443", "the address must begin with http:// or https://"},
      {"https://", "the address has no host"},
      {"https://gpu-box:0", "the port must be a number from 1 to 65535"},
      {"https://gpu-box:port", "the port must be a number from 1 to 65535"},
      {"https://gpu-box/v1?x=1", "the address may hold a host, a port and a path, nothing else"},
      {"https://me@gpu-box", "the address may hold a host, a port and a path, nothing else"},
      {"http://gpu-box/v1\r\nX-Injected: 1", "the address holds a control character"},
      {"http://gpu-box\n:8000", "the address holds a control character"},
      {"http://gpu-box/v1\x7f", "the address holds a control character"},
      {"http://gpu-box/a\tb", "the address holds a control character"},
      {"http://[::1]:99999", "the port must be a number from 1 to 65535"},
      {"http://[::1]:", "the port must be a number from 1 to 65535"},
      {"http://[::1]:x1", "the port must be a number from 1 to 65535"},
  };
  for (const auto& [typed, error] : bad) {
    auto got = NormalizeServerAddress(typed);
    // Leaves the test on an accepted address, because the next line may read an error only when
    // there is one.
    ASSERT_FALSE(got) << typed;
    EXPECT_EQ(got.error().Message(), error);
  }
}

}  // namespace
}  // namespace lemonade
