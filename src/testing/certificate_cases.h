// The table both builds' HTTPS clients are held to: a POST of "hi" to
// https://HOST:PORT/x with a CA file is answered ("you asked for /x with
// hi") or refused as a certificate the client would not trust, naming the
// host and, in the Linux build's words, the reason.
#pragma once

#include <span>
#include <string>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "net/client.h"

namespace testsupport {

struct CertificateCase {
  std::string name;
  int port;
  std::string host;
  std::string ca_file;
  std::string refusal;  // "" when accepted
};

inline void ExpectCertificateCases(std::span<const CertificateCase> cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = net::Fetch({.method = "POST",
                           .url = fmt::format("https://{}:{}/x", c.host, c.port),
                           .body = "hi",
                           .timeout = std::chrono::seconds(10),
                           .ca_file = c.ca_file});
    if (c.refusal.empty()) {
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_EQ(got->status, 200);
      EXPECT_EQ(got->body, "you asked for /x with hi");
      continue;
    }
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().Is(net::ErrCertificateRefused)) << got.error().Message();
    EXPECT_THAT(got.error().Message(), ::testing::HasSubstr(fmt::format("tls handshake with {}:{}", c.host, c.port)));
    EXPECT_THAT(got.error().Message(), ::testing::HasSubstr(c.refusal));
  }
}

}  // namespace testsupport
