/*
 * Serves canned answers from a loopback server. Each request is recorded and gets a copy of the
 * script current at that moment; body writes and the hold's sleeps happen without mu_, so a slow
 * or held answer does not block the test's calls. One condition variable wakes both paced handlers
 * and WaitCallerGone.
 */
#include "testing/scripted_upstream.h"

#include <stdexcept>
#include <thread>

#include <fmt/format.h>

namespace testsupport {

ScriptedUpstream::ScriptedUpstream() {
  auto server = net::Server::Listen("127.0.0.1", 0, [this](net::Request& req,
                                                           net::ResponseWriter& w) { serve(req, w); });
  if (!server) throw std::runtime_error(server.error().Message());
  server_ = std::move(*server);
}

ScriptedUpstream::~ScriptedUpstream() {
  {
    std::lock_guard lock(mu_);
    // A count high enough to free handlers waiting for Release before the server is torn down.
    released_ = 1 << 30;
  }
  changed_.notify_all();
  server_.reset();
}

std::string ScriptedUpstream::URL() const { return fmt::format("http://127.0.0.1:{}", Port()); }
int ScriptedUpstream::Port() const { return server_->Port(); }

void ScriptedUpstream::SetScript(Script s) {
  std::lock_guard lock(mu_);
  script_ = std::move(s);
}

void ScriptedUpstream::Release() {
  {
    std::lock_guard lock(mu_);
    ++released_;
  }
  changed_.notify_all();
}

std::vector<Recorded> ScriptedUpstream::Requests() {
  std::lock_guard lock(mu_);
  return records_;
}

bool ScriptedUpstream::WaitCallerGone(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, limit, [this] { return caller_gone_; });
}

void ScriptedUpstream::serve(net::Request& req, net::ResponseWriter& w) {
  Script script;
  {
    std::lock_guard lock(mu_);
    records_.push_back({req.method, req.target, req.host, req.headers, req.body});
    script = script_;
  }
  for (const auto& h : script.headers) w.Header().push_back(h);
  w.WriteHeader(script.status);
  // Sends status and headers at once, so the caller can see them before the first chunk.
  w.Flush();
  for (std::size_t i = 0; i < script.chunks.size(); ++i) {
    if (script.step_by_step && i > 0) {
      std::unique_lock lock(mu_);
      // With three chunks, the second waits for released_ to reach 1 and the third for 2. The
      // count is not reset between requests or scripts.
      changed_.wait(lock, [&] { return released_ >= static_cast<int>(i); });
    }
    if (!w.Write(script.chunks[i])) break;
    w.Flush();
  }
  if (script.hold_open) {
    // Caps the hold at 10 seconds; if the caller is still there, caller_gone_ becomes false.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!req.caller_gone() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::lock_guard lock(mu_);
    caller_gone_ = req.caller_gone();
  }
  changed_.notify_all();
}

}  // namespace testsupport
