// HTTPS through Schannel against a real TLS server with a test CA: the
// Linux program tls-peer (OpenSSL's), which Wine starts for us and which
// tells us its ports and CAs over loopback HTTP. The
// certificate is checked against the store, the CA file alone and the
// name, a refusal reads as on Linux, https never falls back to plain
// HTTP, and kept connections and streamed answers carry on.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/files.h"
#include "net/ca_file.h"
#include "net/client.h"
#include "net/server.h"
#include "platform/environment.h"
#include "platform/process.h"
#include "testing/certificate_cases.h"
#include "testing/ca_file_cases.h"
#include "testing/support.h"

namespace net {
namespace {

using ::testing::HasSubstr;

// tls-peer's ports and its two CAs, written to files a client can name.
struct Peer {
  int plain = 0, https = 0, elsewhere = 0;
  std::string ca_file, other_ca_file;
};

class SchannelClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The Linux build's tls-peer, named by the test's environment (as a
    // path of the Linux side, which Wine shows as drive Z:).
    const auto unix_path = platform::GetEnv("TND_TLS_PEER");
    if (!unix_path) return;
    dir_ = new testsupport::TempDir();
    std::string exe = "Z:" + *unix_path;
    std::ranges::replace(exe, '/', '\\');
    // It says its ports and CAs in a POST to us.
    static std::mutex mu;
    static std::string posted;  // guarded by mu
    told_ = Server::Listen("127.0.0.1", 0, [](Request& req, ResponseWriter& w) {
              std::lock_guard lock(mu);
              posted = req.body;
              WritePlainText(w, 200, "thanks");
            }).value_or(nullptr).release();
    ASSERT_NE(told_, nullptr);
    auto started = platform::SpawnDetached(
        {.exe = exe, .args = {fmt::format("http://127.0.0.1:{}/peer", told_->Port())}, .outlives_us = true});
    ASSERT_TRUE(started) << started.error().Message();
    const auto said = [] {
      std::lock_guard lock(mu);
      return posted;
    };
    ASSERT_TRUE(testsupport::Eventually([&] { return said().ends_with("ready\n"); }, std::chrono::seconds(60)))
        << said();
    peer_ = new Peer();
    const std::string text = said();
    std::istringstream lines(text);
    std::string word;
    lines >> word >> peer_->plain >> word >> peer_->https >> word >> peer_->elsewhere;
    constexpr std::string_view kEnd = "-----END CERTIFICATE-----\n";
    const auto first = text.find("-----BEGIN");
    const auto between = text.find(kEnd, first) + kEnd.size();
    const auto last = text.find(kEnd, between) + kEnd.size();
    peer_->ca_file = dir_->Join("ca.pem");
    peer_->other_ca_file = dir_->Join("other-ca.pem");
    ASSERT_TRUE(base::WriteFileAtomic(peer_->ca_file, text.substr(first, between - first)));
    ASSERT_TRUE(base::WriteFileAtomic(peer_->other_ca_file, text.substr(between, last - between)));
  }
  static void TearDownTestSuite() {
    if (peer_) (void)Fetch({.url = fmt::format("http://127.0.0.1:{}/quit", peer_->plain), .timeout = std::chrono::seconds(5)});
    delete peer_;
    delete told_;
    delete dir_;
    peer_ = nullptr;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (!peer_) GTEST_SKIP() << "TND_TLS_PEER names no tls-peer (the Linux build's bin/tls-peer)";
  }
  static std::string url(std::string_view host, int port, std::string_view path) {
    return fmt::format("https://{}:{}{}", host, port, path);
  }

  static testsupport::TempDir* dir_;
  static Server* told_;
  static Peer* peer_;
};
Server* SchannelClientTest::told_ = nullptr;
testsupport::TempDir* SchannelClientTest::dir_ = nullptr;
Peer* SchannelClientTest::peer_ = nullptr;

TEST_F(SchannelClientTest, TheCertificateIsCheckedAgainstTheStoreTheCAFileAndTheName) {
  const testsupport::CertificateCase cases[] = {
      {"the system's store alone", peer_->https, "127.0.0.1", "", "unable to get local issuer certificate"},
      {"another CA's file", peer_->https, "127.0.0.1", peer_->other_ca_file, "unable to get local issuer certificate"},
      {"a certificate for another name", peer_->elsewhere, "localhost", peer_->ca_file, "hostname mismatch"},
      {"a certificate for another name, by address", peer_->elsewhere, "127.0.0.1", peer_->ca_file, "IP address mismatch"},
      {"the CA's file, by address", peer_->https, "127.0.0.1", peer_->ca_file, ""},
      {"the CA's file, by name", peer_->https, "localhost", peer_->ca_file, ""},
  };
  testsupport::ExpectCertificateCases(cases);
}

TEST_F(SchannelClientTest, HTTPSToAPlainServerFailsAndAnUnreadableCAFileIsNamed) {
  auto plain = Fetch({.url = url("127.0.0.1", peer_->plain, "/x"), .timeout = std::chrono::seconds(10),
                      .ca_file = peer_->ca_file});
  ASSERT_FALSE(plain) << "https fell back to plain HTTP: " << plain->body;
  EXPECT_THAT(plain.error().Message(), HasSubstr("tls handshake with 127.0.0.1"));
  EXPECT_FALSE(plain.error().Is(ErrCertificateRefused));

  const std::string missing = dir_->Join("missing.pem");
  auto unreadable = Fetch({.url = url("localhost", peer_->https, "/x"), .timeout = std::chrono::seconds(10),
                           .ca_file = missing});
  ASSERT_FALSE(unreadable);
  EXPECT_THAT(unreadable.error().Message(), HasSubstr("CA file " + missing));
}

// The check where a CA file is chosen decodes each certificate with the
// system's functions, as the connection will.
TEST_F(SchannelClientTest, TheCAFileCheckDecodesEachCertificate) {
  const std::string cert = *base::ReadFile(peer_->ca_file);
  std::string damaged = cert;
  damaged[damaged.find('\n') + 1] = 'N';  // still base64; no longer a DER sequence
  const testsupport::CAFileCase cases[] = {
      {"one certificate", cert, ""},
      {"a bundle", cert + *base::ReadFile(peer_->other_ca_file), ""},
      {"missing", "<missing>", "cannot be found"},
      {"empty", "", "is not a PEM certificate: it has no \"-----BEGIN CERTIFICATE-----\" line"},
      {"a damaged certificate", damaged, "is not a PEM certificate: a certificate in it cannot be read"},
      {"a certificate cut short", cert.substr(0, cert.size() / 2), "is not a PEM certificate: a certificate in it has no end line"},
  };
  testsupport::ExpectCAFileCases(cases, dir_->path());
}

TEST_F(SchannelClientTest, KeptConnectionsCarryStreamedAnswers) {
  const auto counts = [] {
    return Fetch({.url = url("localhost", peer_->https, "/counts"), .timeout = std::chrono::seconds(10),
                  .ca_file = peer_->ca_file});
  };
  auto before = counts();
  ASSERT_TRUE(before) << before.error().Message();
  int accepted = 0, resumed = 0;
  ASSERT_EQ(std::sscanf(before->body.c_str(), "accepted %d resumed %d", &accepted, &resumed), 2) << before->body;
  for (int i = 0; i < 3; ++i) {
    auto got = Fetch({.url = url("localhost", peer_->https, "/stream"), .timeout = std::chrono::seconds(10),
                      .reuse_connection = true, .ca_file = peer_->ca_file});
    ASSERT_TRUE(got) << got.error().Message();
    ASSERT_EQ(got->body.size(), 50'000u);
    EXPECT_EQ(got->body.substr(0, 3), "aaa");
    EXPECT_EQ(got->body.substr(49'997), "xxx");
  }
  auto after = counts();
  ASSERT_TRUE(after) << after.error().Message();
  int accepted_after = 0, resumed_after = 0;  // (resumed: see below)
  ASSERT_EQ(std::sscanf(after->body.c_str(), "accepted %d resumed %d", &accepted_after, &resumed_after), 2);
  // One connection for the three kept requests, one for the count.
  // (Whether a new connection resumes a session is Schannel's own: Wine's
  // does not, Windows' does.)
  EXPECT_EQ(accepted_after - accepted, 2) << "the three requests share one connection";
}

}  // namespace
}  // namespace net
