// Hands an address that carries a secret (the agent's page with its
// token) to another program without putting the secret on that program's
// command line: the program gets a one-time loopback address of ours that
// answers, once, with a redirect to the real one. Browsers keep the
// redirect's fragment, so a token there never reaches any server log.
//
// The server starts on the first Publish and ends with the object.
// Thread safety: Publish may be called from any thread; mu_ guards
// server_.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "base/error.h"
#include "net/one_time_codes.h"
#include "net/server.h"

namespace net {

class HandOff {
 public:
  HandOff() = default;
  ~HandOff();
  HandOff(const HandOff&) = delete;
  HandOff& operator=(const HandOff&) = delete;

  // "http://127.0.0.1:<port>/go/<code>", good once for two minutes, that
  // redirects to `target`.
  base::Result<std::string> Publish(std::string target);

 private:
  void serve(Request& req, ResponseWriter& w);

  OneTimeCodes codes_;
  std::mutex mu_;
  std::unique_ptr<Server> server_;  // guarded by mu_
  std::atomic<int> port_{0};        // the server's, once it listens
};

}  // namespace net
