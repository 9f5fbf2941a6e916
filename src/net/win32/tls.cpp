/*
 * Fits the Schannel session to the module's TLS interface: shared credentials and the host make a
 * stream, and questions about a failure go to that stream's session.
 */
#include "net/tls.h"

namespace net::detail {

base::Result<std::unique_ptr<TLSStream>> ClientTLS(tcp::socket& socket, const std::string& host,
                                                   const std::string& ca_file, const std::string&) {
  auto credentials = ClientCredentials(ca_file);
  if (!credentials) return std::unexpected(credentials.error());
  return std::make_unique<TLSStream>(socket, std::move(*credentials), host);
}

bool CertificateRefused(TLSStream& stream) { return stream.session().CertificateRefused(); }

std::string TLSFailure(TLSStream& stream, const boost::system::error_code& ec) {
  const std::string& why = stream.session().Failure();
  // The session has no reason when the failure came from elsewhere, such as the socket.
  return why.empty() ? ec.message() : why;
}

// Schannel keeps sessions itself, per credentials and host name.
void KeepTLSSession(TLSStream&, const std::string&) {}

}  // namespace net::detail
