// The check of a CA file a person chooses: real certificates from a test
// CA pass (one, or a bundle), everything else is refused with the reason.
#include "net/ca_file.h"

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/files.h"
#include "testing/ca_file_cases.h"
#include "testing/support.h"
#include "testing/tls_front.h"

namespace net {
namespace {

using ::testing::HasSubstr;

TEST(CAFileTest, CertificatesPassAndAnythingElseIsRefusedInWords) {
  testsupport::TempDir dir;
  const auto ca = testsupport::MakeTestCA(dir.path());
  const std::string cert = *base::ReadFile(ca.ca_cert);
  std::string damaged = cert;
  damaged[damaged.find('\n') + 1] = 'N';  // still base64; no longer a DER sequence
  const testsupport::CAFileCase cases[] = {
      {"one certificate", cert, ""},
      {"a bundle", cert + *base::ReadFile(ca.other_ca_cert), ""},
      {"missing", "<missing>", "cannot be found"},
      {"empty", "", "is not a PEM certificate: it has no \"-----BEGIN CERTIFICATE-----\" line"},
      {"a private key", *base::ReadFile(ca.server_key), "is not a PEM certificate: it has no"},
      {"a damaged certificate", damaged, "is not a PEM certificate: a certificate in it cannot be read"},
      {"a certificate cut short", cert.substr(0, cert.size() / 2), "is not a PEM certificate"},
  };
  testsupport::ExpectCAFileCases(cases, dir.path());
}

}  // namespace
}  // namespace net
