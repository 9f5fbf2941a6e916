// The Windows build's TLS: a client session of the system's own TLS
// (Schannel) that works on bytes, not on a socket. What the session wants
// sent collects in Outgoing(); what arrived from the server is handed to
// Received(). The stream over the socket (tls_stream.h) moves the bytes.
// The server's certificate is checked by us once the handshake is done:
// against the system's store, or, when a CA file is named, against that
// file's CAs alone; and it must name the host (a name or an IP address).
// A session is used by one thread at a time; credentials are shared.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace net::detail {

// Credentials for sessions that trust the system's store, or only the
// CAs of `ca_file` when it is not ""; one per CA file, kept for the
// process (Schannel resumes sessions made with the same credentials). A
// CA file that cannot be read is an error naming it.
struct SchannelCredentials;
base::Result<std::shared_ptr<SchannelCredentials>> ClientCredentials(const std::string& ca_file);

class SchannelSession {
 public:
  SchannelSession(std::shared_ptr<SchannelCredentials> credentials, std::string host);
  ~SchannelSession();
  SchannelSession(const SchannelSession&) = delete;
  SchannelSession& operator=(const SchannelSession&) = delete;

  enum class Step {
    kWantsBytes,  // more bytes from the server are needed
    kDone,        // handshake complete, certificate accepted
    kFailed,      // see Failure()
  };
  // Advances the handshake with what has been Received(); what to send
  // collects in Outgoing(), to be sent before waiting for bytes.
  Step Handshake();

  // Bytes from the server.
  void Received(std::string_view bytes);
  // Bytes to send to the server; the caller takes them.
  std::string& Outgoing() { return outgoing_; }

  // Decrypts what has been received into Plain(). kWantsBytes when no
  // whole record is there yet; kDone when the server ended the session
  // (and nothing more will come); kFailed on a damaged record.
  Step Decrypt();
  // Decrypted bytes not yet read; the caller takes them from the front.
  std::string& Plain() { return plain_; }
  bool Ended() const { return ended_; }

  // Appends `plain`, encrypted as records, to Outgoing().
  base::Status Encrypt(std::string_view plain);

  // Why the handshake or a record failed, in the words the Linux build
  // uses ("the certificate was refused: …" for a refused certificate).
  const std::string& Failure() const { return failure_; }
  bool CertificateRefused() const { return refused_; }

 private:
  struct Impl;
  Step fail(std::string why, bool refused = false);
  Step verifyCertificate();

  std::unique_ptr<Impl> impl_;
  std::string incoming_;  // received, not yet consumed by Schannel
  std::string outgoing_;
  std::string plain_;
  std::string failure_;
  bool refused_ = false;
  bool ended_ = false;
};

}  // namespace net::detail
