// A scripted HTTP upstream for tests of HTTP clients and proxies: it
// records every request it receives and answers with a canned status,
// headers and body chunks (optionally paced, or held until the caller goes
// away). Thread-safe: mu_ guards the script and the records.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net/http.h"
#include "net/server.h"

namespace testsupport {

struct Recorded {
  std::string method;
  std::string target;
  std::string host;
  net::Headers headers;
  std::string body;
};

struct Script {
  int status = 200;
  net::Headers headers;
  std::vector<std::string> chunks;  // written (and flushed) one by one
  // Before each chunk after the first, wait until Release() was called that
  // many times in all (lets a test check what arrived so far).
  bool step_by_step = false;
  // After the chunks, keep the answer open until the caller goes away.
  bool hold_open = false;
};

class ScriptedUpstream {
 public:
  ScriptedUpstream();
  ~ScriptedUpstream();
  std::string URL() const;  // http://127.0.0.1:<port>
  int Port() const;

  void SetScript(Script s);
  void Release();  // lets one more held chunk go
  std::vector<Recorded> Requests();
  // Waits up to `limit` for a held answer to see its caller leave.
  bool WaitCallerGone(std::chrono::milliseconds limit);

 private:
  void serve(net::Request& req, net::ResponseWriter& w);

  std::mutex mu_;
  std::condition_variable changed_;
  Script script_;                  // guarded by mu_
  std::vector<Recorded> records_;  // guarded by mu_
  int released_ = 0;               // guarded by mu_
  bool caller_gone_ = false;       // guarded by mu_
  std::unique_ptr<net::Server> server_;
};

}  // namespace testsupport
