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
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/error.h"
#include "net/http.h"

namespace net {

using Handler = std::function<void(Request&, ResponseWriter&)>;

struct ServerOptions {
  // Time allowed for reading a request's header; nothing else is limited.
  std::chrono::milliseconds header_timeout{5000};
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

  // Stops accepting, closes idle connections and waits up to `grace` for
  // requests in progress; an error when they are still running then (they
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
  std::atomic<bool> stopping_{false};
  std::thread accept_thread_;  // joined by Shutdown / destructor

  std::mutex conns_mu_;
  std::list<std::unique_ptr<Connection>> conns_;  // guarded by conns_mu_
};

}  // namespace net
