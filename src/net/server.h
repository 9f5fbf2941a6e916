// A small HTTP/1.1 server on one listening socket: every request goes to
// one handler, on the thread of its connection, with the answer streamed
// out as the handler writes it. Used by the chat adapter and the stand-in
// LLM server.
//
// Thread safety: Listen/Shutdown may be called from any thread. Each
// connection has its own thread, owned by the server and joined by
// Shutdown or the destructor. conns_mu_ guards conns_; stopping_ is atomic.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/error.h"
#include "net/http.h"

namespace net {

using Handler = std::function<void(Request&, ResponseWriter&)>;

// A request turned away on its header, before any of its body is read.
struct Refusal {
  int status = 400;
  std::string text;  // the answer's plain-text body
};
// Looks at a request whose body has not been read yet (Request::body is
// empty); a refusal is answered at once and the connection closed.
using Screen = std::function<std::optional<Refusal>(const Request&)>;

// What one client may take of the server. A request over a limit is
// answered with an error status and its connection closed; a peer that
// stalls past a deadline loses its connection.
struct ServerOptions {
  // Time allowed for a request's header, idle time between requests
  // included.
  std::chrono::milliseconds header_timeout{5000};
  // Time allowed for reading a request's whole body after its header.
  std::chrono::milliseconds body_timeout{30000};
  // Time one write may wait for a peer that does not read.
  std::chrono::milliseconds write_timeout{30000};
  // Largest request body taken (413 beyond it, before it is read).
  std::uint64_t max_body_bytes = 1 << 20;
  // Largest request header (the connection closes beyond it). A chunked
  // body's size lines and trailers are held to the same bound: the
  // connection's read buffer never holds more than this and 64 KB.
  std::uint32_t max_header_bytes = 1 << 20;
  // The header-stage check; none when empty.
  Screen screen;
  // Connections served at once; one more is answered 503 and closed.
  std::size_t max_connections = 64;
};

class Server {
 public:
  // Binds host:port (port 0 picks a free port) and starts serving at once.
  // The error of binding otherwise ("listen tcp 127.0.0.1:N: ...").
  static base::Result<std::unique_ptr<Server>> Listen(std::string_view host, int port,
                                                      Handler handler,
                                                      ServerOptions options = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  int Port() const { return port_; }

  // Stops accepting, ends waiting reads at once (and tells handlers
  // through Request::caller_gone), ends writes that wait a second for a
  // peer that stopped reading, and waits up to `grace` for requests in
  // progress; an error when they are still running then (they
  // go on and are joined by the destructor).
  base::Status Shutdown(std::chrono::milliseconds grace);

 private:
  struct Impl;
  struct Connection;
  explicit Server(std::unique_ptr<Impl> impl, int port);
  void acceptLoop();
  void serveConnection(Connection& conn);
  void reapFinished(bool wait_all);

  std::unique_ptr<Impl> impl_;
  int port_ = 0;
  bool writeCutOff(std::chrono::steady_clock::time_point began) const;

  std::atomic<bool> stopping_{false};
  std::atomic<std::int64_t> stopped_at_{0};  // steady-clock ticks of the first Shutdown
  std::thread accept_thread_;  // joined by Shutdown / destructor

  std::mutex conns_mu_;
  std::list<std::unique_ptr<Connection>> conns_;  // guarded by conns_mu_
};

}  // namespace net
