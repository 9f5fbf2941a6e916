// The client's TLS, each build's through its system's own library: OpenSSL
// on Linux (posix/tls.cpp: one context per extra CA file, sessions kept per
// server so that a new connection resumes one), Schannel on Windows
// (win32/: its own session cache). Either way the server's certificate is
// checked against the system's store and the request's CA file and must
// name the host. Internal to the net module.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "base/error.h"
#include "net/asio.h"

#ifdef _WIN32
#include "net/win32/tls_stream.h"
#else
#include <boost/asio/ssl.hpp>
#endif

namespace net::detail {

#ifdef _WIN32
using TLSStream = SchannelStream;
#else
using TLSStream = boost::asio::ssl::stream<tcp::socket&>;
#endif

// A TLS stream over the connected `socket` to `host` (a name or an IP
// address), ready for its handshake: it trusts the system's store and the
// CAs of `ca_file` ("" for none; on Windows that file's CAs alone when
// named), checks that the certificate names the host, sends the name as
// SNI and offers the session last kept for `session_key`. A CA file that
// cannot be read is an error naming it.
base::Result<std::unique_ptr<TLSStream>> ClientTLS(tcp::socket& socket, const std::string& host,
                                                   const std::string& ca_file, const std::string& session_key);

// Starts the client's handshake; done(error_code) once it is over and the
// certificate checked.
template <typename Done>
void AsyncClientHandshake(TLSStream& stream, Done&& done) {
#ifdef _WIN32
  stream.async_handshake(std::forward<Done>(done));
#else
  stream.async_handshake(boost::asio::ssl::stream_base::client, std::forward<Done>(done));
#endif
}

// Whether a failed handshake refused the server's certificate.
bool CertificateRefused(TLSStream& stream);
// Why a handshake failed, in words: the verification's reason when the
// certificate was refused, else the library's.
std::string TLSFailure(TLSStream& stream, const boost::system::error_code& ec);
// Whether a read ended because the server closed without TLS's goodbye
// (the Windows stream reports that as the plain end it is).
inline bool ClosedWithoutGoodbye([[maybe_unused]] const boost::system::error_code& ec) {
#ifdef _WIN32
  return false;
#else
  return ec == boost::asio::ssl::error::stream_truncated;
#endif
}
// Whether every PEM certificate block of `text` decodes as a certificate
// (the blocks themselves are found by the caller): at least one, and none
// that claims to be one but is not. The error says which way it failed.
base::Status DecodeCertificates(const std::string& text);

// Keeps the connection's session for the next connection to the server.
void KeepTLSSession(TLSStream& stream, const std::string& session_key);

}  // namespace net::detail
