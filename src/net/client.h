// A small HTTP/1.1 client, over TLS for https addresses: one connection per
// exchange unless the request asks to reuse one, the answer's body read as
// a stream, and every wait bounded by an optional timeout and an optional
// cancellation check. Transport failures are errors; any HTTP status is a
// normal answer. A ClientResponse belongs to one thread at a time.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "net/http.h"

namespace net {

struct ClientRequest {
  std::string method = "GET";
  std::string url;  // http[s]://host[:port]/path?query
  Headers headers;  // Host, Content-Length and Connection are set here
  std::string host;  // the Host header; "" names the URL's host and port
  std::string body;
  // Limit for the whole exchange, body included; zero means none.
  std::chrono::milliseconds timeout{0};
  // Polled while waiting; when it answers true the exchange is abandoned
  // (the connection closes) with base::ErrCanceled.
  std::function<bool()> cancelled;
  // Keep the connection open after an answer read to its end, and take one
  // left open by an earlier exchange with the same host and port: a proxy
  // that calls one server many times a second saves a connection set-up
  // on each. A connection idle for long is not reused (the server may be
  // closing it), and one found closed on reuse is replaced by a new one
  // when nothing of an answer had arrived on it.
  bool reuse_connection = false;
  // The request carries a secret of ours (the LLM server's key): on a
  // loopback address only a process of this user may take it. A new
  // connection that another user's process took, or whose owner cannot be
  // told, fails with ErrPeerNotThisUser before anything is sent.
  bool this_user_only = false;
  // For an https address: a file of CA certificates trusted besides the
  // system's store (a private network's own CA); "" for none.
  std::string ca_file;
};

// The fixed error of a this_user_only request whose connection is not
// known to be taken by this user's process.
inline const base::Error ErrPeerNotThisUser =
    base::Error::Fixed("the listener is another user's process; nothing was sent to it");

class ClientResponse final : public BodyReader {
 public:
  ~ClientResponse() override;
  int status = 0;
  Headers headers;

  // Reads the next piece of the body into `buf`; 0 at its end.
  base::Result<std::size_t> Read(char* buf, std::size_t capacity) override;
  // The rest of the body.
  base::Result<std::string> ReadAll();

  // The connection and its parser; defined and used in client.cpp only.
  struct Impl;

 private:
  // Makes the response of an answered exchange.
  friend std::unique_ptr<ClientResponse> answered(std::unique_ptr<Impl> impl);
  explicit ClientResponse(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The fixed error of an https exchange whose server's certificate was not
// accepted: not signed by a trusted CA, expired, or not the host's. The
// message names the host and the reason; nothing was sent.
inline const base::Error ErrCertificateRefused = base::Error::Fixed("the server's certificate was refused");

// Checks that `url` is an address Do can use (http[s]://host[:port]/...).
base::Status ValidateURL(std::string_view url);

// Sends the request and reads the answer's status and headers. Errors read
// like "Post \"http://127.0.0.1:1/x\": dial tcp 127.0.0.1:1: Connection
// refused"; timeouts and cancellation carry base::ErrDeadlineExceeded and
// base::ErrCanceled.
base::Result<std::unique_ptr<ClientResponse>> Do(const ClientRequest& req);

struct FullResponse {
  int status = 0;
  Headers headers;
  std::string body;
};
// Do, then the whole body.
base::Result<FullResponse> Fetch(const ClientRequest& req);

}  // namespace net

namespace net {

// Opens a TCP connection to host:port within `timeout` and closes it
// again; the connection error when there is none.
base::Status DialTCP(std::string_view host, int port, std::chrono::milliseconds timeout);

}  // namespace net
