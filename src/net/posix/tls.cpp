#include "net/tls.h"

#include <map>
#include <mutex>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "base/log.h"

namespace net::detail {
namespace {

namespace ssl = boost::asio::ssl;

struct SessionFree {
  void operator()(SSL_SESSION* s) const { SSL_SESSION_free(s); }
};
using SessionPtr = std::unique_ptr<SSL_SESSION, SessionFree>;

// Contexts per CA file and sessions per server; both guarded by mu.
struct TLSState {
  std::mutex mu;
  std::map<std::string, std::shared_ptr<ssl::context>> contexts;
  std::map<std::string, SessionPtr> sessions;
};

TLSState& tlsState() {
  static TLSState s;
  return s;
}

bool isIPAddress(const std::string& host) {
  boost::system::error_code ec;
  (void)boost::asio::ip::make_address(host, ec);
  return !ec;
}

// The context for connections that trust the system's store and the CAs of
// `ca_file`; shared and never changed once made.
base::Result<std::shared_ptr<ssl::context>> clientContext(const std::string& ca_file) {
  auto& s = tlsState();
  std::lock_guard lock(s.mu);
  if (auto it = s.contexts.find(ca_file); it != s.contexts.end()) return it->second;
  auto ctx = std::make_shared<ssl::context>(ssl::context::tls_client);
  boost::system::error_code ec;
  ctx->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                   ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
  ctx->set_default_verify_paths(ec);
  if (ec) return base::Failf("tls: the system's certificate store: {}", ec.message());
  if (!ca_file.empty()) {
    ctx->load_verify_file(ca_file, ec);
    if (ec) return base::Failf("tls: CA file {}: {}", ca_file, ec.message());
  }
  ctx->set_verify_mode(ssl::verify_peer);
  SSL_CTX_set_session_cache_mode(ctx->native_handle(), SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
  s.contexts.emplace(ca_file, ctx);
  return ctx;
}

base::Status prepare(SSL* ssl, const std::string& host, const std::string& session_key) {
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  if (isIPAddress(host)) {
    if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1) return base::Failf("tls: bad address {}", host);
  } else {
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (SSL_set1_host(ssl, host.c_str()) != 1) return base::Failf("tls: bad host name {}", host);
    SSL_set_tlsext_host_name(ssl, host.c_str());
  }
  auto& s = tlsState();
  std::lock_guard lock(s.mu);
  if (auto it = s.sessions.find(session_key); it != s.sessions.end()) SSL_set_session(ssl, it->second.get());
  return {};
}

}  // namespace

base::Result<std::unique_ptr<TLSStream>> ClientTLS(tcp::socket& socket, const std::string& host,
                                                   const std::string& ca_file, const std::string& session_key) {
  auto ctx = clientContext(ca_file);
  if (!ctx) return std::unexpected(ctx.error());
  // The context is kept for the process, so it outlives the stream.
  auto stream = std::make_unique<TLSStream>(socket, **ctx);
  if (auto prepared = prepare(stream->native_handle(), host, session_key); !prepared) {
    return std::unexpected(prepared.error());
  }
  return stream;
}

bool CertificateRefused(TLSStream& stream) { return SSL_get_verify_result(stream.native_handle()) != X509_V_OK; }

void KeepTLSSession(TLSStream& stream, const std::string& session_key) {
  SessionPtr session(SSL_get1_session(stream.native_handle()));
  if (!session || SSL_SESSION_is_resumable(session.get()) != 1) return;
  auto& s = tlsState();
  std::lock_guard lock(s.mu);
  s.sessions[session_key] = std::move(session);
}

std::string TLSFailure(TLSStream& stream, const boost::system::error_code& ec) {
  const long verified = SSL_get_verify_result(stream.native_handle());
  if (verified != X509_V_OK) {
    return fmt::format("the certificate was refused: {}", X509_verify_cert_error_string(verified));
  }
  return ec.message();
}

base::Status DecodeCertificates(const std::string& text) {
  BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
  if (!bio) return base::Fail("out of memory");
  int count = 0;
  for (;;) {
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    if (!cert) break;
    X509_free(cert);
    ++count;
  }
  const unsigned long err = ERR_peek_last_error();
  const bool atEnd = err == 0 || ERR_GET_REASON(err) == PEM_R_NO_START_LINE;
  ERR_clear_error();
  BIO_free(bio);
  if (!atEnd || count == 0) return base::Fail("a certificate in it cannot be read");
  return {};
}

}  // namespace net::detail
