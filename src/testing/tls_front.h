// Real TLS for tests: a test CA with a server certificate for 127.0.0.1
// and localhost (made by the openssl tool), and a TLS front that takes
// connections on a loopback port the system picks and relays each one, as
// plain bytes, to a plain HTTP server. Linux only (OpenSSL).
#pragma once

#include <memory>
#include <string>

namespace testsupport {

struct TestCA {
  std::string ca_cert;      // the CA's certificate (PEM): the file a client trusts
  std::string server_cert;  // the server's, signed by the CA
  std::string server_key;
  std::string other_ca_cert;  // a second CA's certificate, which signed nothing here
  // Signed by the CA for another name only (DNS:elsewhere.test).
  std::string elsewhere_cert;
  std::string elsewhere_key;
};

// Makes the CA, a second CA and the server's key and certificate in
// `dir`; aborts the test run when the openssl tool fails.
TestCA MakeTestCA(const std::string& dir);

class TLSFront {
 public:
  // Serves TLS with `cert`/`key` on 127.0.0.1 (a free port), relaying to
  // 127.0.0.1:`backend_port`.
  TLSFront(const std::string& cert, const std::string& key, int backend_port);
  ~TLSFront();
  TLSFront(const TLSFront&) = delete;
  TLSFront& operator=(const TLSFront&) = delete;
  int Port() const;
  // How many TLS handshakes resumed an earlier session.
  int Resumed() const;
  // How many connections were accepted (refused handshakes among them).
  int Accepted() const;
  // How many bytes the clients sent through TLS, relayed to the backend.
  long RelayedToBackend() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace testsupport
