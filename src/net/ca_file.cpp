/*
 * Vets a CA file in steps that run from cheap to costly: existence, reading, size, a begin line,
 * then the certificates themselves. The first step that fails supplies the error. The last step
 * has two builds of decodeCertificates, one parsing with OpenSSL and one scanning text; both
 * return a bare reason that CheckCAFile prefixes with the path.
 */
#include "net/ca_file.h"

#include <string_view>

#include "base/files.h"

#if TND_NET_TLS
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#endif

namespace net {
namespace {

constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
// A CA bundle is a few hundred kilobytes at most; a larger file is not one.
constexpr std::size_t kMaxCAFile = 4u << 20;

#if TND_NET_TLS
// Each PEM certificate block decoded as an X.509 certificate.
base::Status decodeCertificates(const std::string& text) {
  // The BIO reads text's own memory without copying it, so text must outlive it. The cast to int
  // fits because CheckCAFile has already refused anything above 4 MiB.
  BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
  if (!bio) return base::Fail("out of memory");
  int count = 0;
  for (;;) {
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    if (!cert) break;
    X509_free(cert);
    ++count;
  }
  // The loop also ends on a null after the last good block, so the newest queued error tells a
  // plain end of input (no further start line) from a broken block.
  const unsigned long err = ERR_peek_last_error();
  const bool atEnd = err == 0 || ERR_GET_REASON(err) == PEM_R_NO_START_LINE;
  // The error queue belongs to the thread; an entry left here could be mistaken for a later
  // OpenSSL call's failure.
  ERR_clear_error();
  BIO_free(bio);
  if (!atEnd || count == 0) return base::Fail("a certificate in it cannot be read");
  return {};
}
#else
// Without a TLS library the blocks are checked for their form alone: the
// base64 alphabet between their two lines.
base::Status decodeCertificates(const std::string& text) {
  for (std::size_t at = text.find(kBegin); at != std::string::npos; at = text.find(kBegin, at)) {
    at += kBegin.size();
    const auto end = text.find(kEnd, at);
    if (end == std::string::npos) return base::Fail("a certificate in it has no end line");
    const std::string_view body(text.data() + at, end - at);
    std::size_t letters = 0;
    for (unsigned char c : body) {
      const bool b64 = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                       c == '/' || c == '=';
      // A second begin line before the end line is refused here, since '-' is outside the
      // alphabet.
      if (b64) ++letters;
      else if (c != '\n' && c != '\r' && c != ' ' && c != '\t') return base::Fail("a certificate in it cannot be read");
    }
    if (letters == 0) return base::Fail("a certificate in it is empty");
  }
  return {};
}
#endif

}  // namespace

base::Status CheckCAFile(const std::string& path) {
  if (!base::Exists(path)) return base::Failf("the CA file {} cannot be found", path);
  auto text = base::ReadFile(path);
  if (!text) return base::WrapErr("the CA file " + path, text.error());
  if (text->size() > kMaxCAFile) return base::Failf("{} is not a PEM certificate: it is too large", path);
  if (text->find(kBegin) == std::string::npos) {
    return base::Failf("{} is not a PEM certificate: it has no \"{}\" line", path, kBegin);
  }
  if (auto decoded = decodeCertificates(*text); !decoded) {
    return base::Failf("{} is not a PEM certificate: {}", path, decoded.error().Message());
  }
  return {};
}

}  // namespace net
