// The client's TLS: one OpenSSL context per extra CA file (the system's
// certificate store, plus that file's CAs), the check that the server's
// certificate names the host, and the sessions kept per server so that a
// new connection resumes one instead of a full handshake. Internal to the
// net module; built only where OpenSSL is (TND_NET_TLS).
#pragma once

#if TND_NET_TLS
#include <memory>
#include <string>

#include <boost/asio/ssl.hpp>

#include "base/error.h"

namespace net::detail {

namespace ssl = boost::asio::ssl;

// The context for connections that trust the system's store and the CAs of
// `ca_file` ("" for none); shared and never changed once made. A CA file
// that cannot be read is an error naming it.
base::Result<std::shared_ptr<ssl::context>> ClientTLSContext(const std::string& ca_file);

// Makes `stream` check that the certificate is `host`'s (a name or an IP
// address), sends the name as SNI, and offers the session last kept for
// `session_key`.
base::Status PrepareTLS(SSL* ssl, const std::string& host, const std::string& session_key);
// Keeps the connection's session for the next connection to the server.
void KeepTLSSession(SSL* ssl, const std::string& session_key);
// Why a handshake failed, in words: the verification's reason when the
// certificate was refused, else the library's.
std::string TLSFailure(SSL* ssl, const boost::system::error_code& ec);

}  // namespace net::detail
#endif
