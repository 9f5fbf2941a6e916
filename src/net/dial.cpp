/*
 * Tries a TCP connect to a host and port and reports whether it succeeded; the connect runs on a
 * private io_context for at most the timeout, and the socket is closed again at once.
 */
#include <string>

#include "net/asio.h"
#include "net/client.h"

namespace net {

base::Status DialTCP(std::string_view host, int port, std::chrono::milliseconds timeout) {
  asio::io_context io;
  tcp::socket socket(io);
  boost::system::error_code resolved;
  tcp::resolver resolver(io);
  const auto endpoints = resolver.resolve(std::string(host), std::to_string(port), resolved);
  if (resolved) return base::Failf("dial tcp {}:{}: {}", host, port, resolved.message());
  // Marks "no answer yet": the handler overwrites it, so finding would_block after run_for means
  // the connect never completed.
  boost::system::error_code result = asio::error::would_block;
  asio::async_connect(socket, endpoints, [&](const boost::system::error_code& ec, const tcp::endpoint&) { result = ec; });
  io.run_for(timeout);
  if (result == asio::error::would_block) return base::Failf("dial tcp {}:{}: i/o timeout", host, port);
  if (result) return base::Failf("dial tcp {}:{}: {}", host, port, result.message());
  boost::system::error_code ignored;
  socket.close(ignored);
  return {};
}

}  // namespace net
