// HTTPS against a real TLS front (a test CA's certificates) over our own
// server: the certificate is checked, a failure names the host and the
// reason, and kept connections and resumed sessions carry on.
#include <memory>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "net/client.h"
#include "net/server.h"
#include "testing/certificate_cases.h"
#include "testing/support.h"
#include "testing/tls_front.h"

namespace net {
namespace {

using ::testing::HasSubstr;

// Puts a TLS front with a test certificate before a plain HTTP server, so the client's HTTPS path
// runs against real handshakes. The test CA is made once for the suite and shared through static
// pointers, while each test gets a new server and front, whose connection counts therefore start
// at zero.
class TLSClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testsupport::TempDir();
    ca_ = new testsupport::TestCA(testsupport::MakeTestCA(dir_->path()));
  }
  static void TearDownTestSuite() {
    // Freed in reverse order of creation, as the CA was made in the directory.
    delete ca_;
    delete dir_;
  }
  void SetUp() override {
    auto server = Server::Listen("127.0.0.1", 0, [](Request& req, ResponseWriter& w) {
      if (req.Path() == "/stream") {
        // Fifty writes of 1000 bytes without a declared length: a chunked body of 50,000 bytes,
        // which the client must put together again.
        for (int i = 0; i < 50; ++i) (void)w.Write(std::string(1000, static_cast<char>('a' + i % 26)));
        return;
      }
      WritePlainText(w, 200, "you asked for " + std::string(req.Path()) + " with " + req.body);
    });
    ASSERT_TRUE(server) << server.error().Message();
    server_ = std::move(*server);
    front_ = std::make_unique<testsupport::TLSFront>(ca_->server_cert, ca_->server_key, server_->Port());
  }
  std::string url(std::string_view host, std::string_view path) const {
    return fmt::format("https://{}:{}{}", host, front_->Port(), path);
  }

  static testsupport::TempDir* dir_;
  static testsupport::TestCA* ca_;
  std::unique_ptr<Server> server_;
  // Declared after server_, so it is destroyed first, while the server whose port it was given
  // still exists.
  std::unique_ptr<testsupport::TLSFront> front_;
};
testsupport::TempDir* TLSClientTest::dir_ = nullptr;
testsupport::TestCA* TLSClientTest::ca_ = nullptr;

TEST_F(TLSClientTest, TheCertificateIsCheckedAgainstTheStoreTheCAFileAndTheName) {
  testsupport::TLSFront elsewhere(ca_->elsewhere_cert, ca_->elsewhere_key, server_->Port());
  const testsupport::CertificateCase cases[] = {
      {"the system's store alone", front_->Port(), "127.0.0.1", "", "unable to get local issuer certificate"},
      {"another CA's file", front_->Port(), "127.0.0.1", ca_->other_ca_cert, "unable to get local issuer certificate"},
      {"a certificate for another name", elsewhere.Port(), "localhost", ca_->ca_cert, "hostname mismatch"},
      {"a certificate for another name, by address", elsewhere.Port(), "127.0.0.1", ca_->ca_cert, "IP address mismatch"},
      {"the CA's file, by address", front_->Port(), "127.0.0.1", ca_->ca_cert, ""},
      {"the CA's file, by name", front_->Port(), "localhost", ca_->ca_cert, ""},
  };
  testsupport::ExpectCertificateCases(cases);
}

TEST_F(TLSClientTest, AnUnreadableCAFileIsNamed) {
  auto got = Fetch({.url = url("localhost", "/x"), .timeout = std::chrono::seconds(10),
                    .ca_file = dir_->Join("missing.pem")});
  ASSERT_FALSE(got);
  // The path must appear in the message, so that a person can tell which setting is wrong.
  EXPECT_THAT(got.error().Message(), HasSubstr("CA file " + dir_->Join("missing.pem")));
}

TEST_F(TLSClientTest, KeptConnectionsCarryOnAndNewOnesResumeTheSession) {
  for (int i = 0; i < 3; ++i) {
    auto got = Fetch({.url = url("localhost", "/stream"), .timeout = std::chrono::seconds(10),
                      .reuse_connection = true, .ca_file = ca_->ca_cert});
    ASSERT_TRUE(got) << got.error().Message();
    // Each body is read to its end, 50 × 1000 bytes, before the next request uses the same
    // connection.
    EXPECT_EQ(got->body.size(), 50'000u);
  }
  EXPECT_EQ(front_->Accepted(), 1) << "the three requests share one connection";
  // A connection that is not kept makes the next one shake hands again,
  // offering the session an earlier one left.
  for (int i = 0; i < 2; ++i) {
    // Leaves out reuse_connection, so each of these two requests opens a connection of its own.
    auto got = Fetch({.url = url("localhost", "/x"), .timeout = std::chrono::seconds(10), .ca_file = ca_->ca_cert});
    ASSERT_TRUE(got) << got.error().Message();
  }
  // One connection shared by the first three requests plus one for each of the last two makes 3. A
  // count of 2 would mean that a request had borrowed the kept connection.
  EXPECT_EQ(front_->Accepted(), 3);
  // A lower bound: one resumed handshake is enough to show that sessions are carried over to new
  // connections.
  EXPECT_GE(front_->Resumed(), 1);
}

}  // namespace
}  // namespace net
