// The chat adapter: an HTTP proxy on the loopback interface between the
// agent and the LLM server (ours, or one the user runs: any
// OpenAI-compatible server, here or elsewhere, over http or https). What the agent sends (chat turns, the model
// list, health; JSON bodies, no web page's Origin) is forwarded with the
// same method, path and query, without the caller's cookies or
// credentials, and answered without the server's cookies or CORS grants;
// anything else is refused. Chat-completion requests are rewritten on the
// way in and their answers relayed, repaired or recovered on the way out.
//
// Thread safety: configure (With*) and Start/Stop from one thread; the
// server then runs each request on its own thread, which only reads the
// adapter's fields (and queues its answer's log line to summaries_, which
// has a lock of its own). The body dump's run-once flag is process-wide.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/log.h"
#include "lemonade/upstream.h"
#include "net/http.h"
#include "net/server.h"

namespace lemonade {

class SummaryLog;

// Which way a chat answer goes back to the caller.
enum class AnswerPath { kGuard, kRepair, kRelay, kPlainCopy };

struct AnswerPathInputs {
  bool guard_on = false;      // NIMBO_TOOLFREE_GUARD
  bool parse_on = false;      // NIMBO_PARSE_TOOLCALLS
  bool recover_on = false;    // NIMBO_RECOVER_PARSE_ERRORS
  bool stream = false;        // the request asks for a stream
  bool has_tools = false;     // the request offers tools
  bool needs_repair = false;  // the model writes tool calls as text
};
// The first path that applies: guard, repair, relay, plain copy.
AnswerPath ChooseAnswerPath(const AnswerPathInputs& in);

// The largest request taken. A chat body carries the whole conversation
// with the agent's system prompt, its tool list and the tools' output
// (file reads, pages): a few hundred KB in long sessions, more with
// pasted documents; 32 MB leaves room for any context a local model
// holds while keeping a page from making us buffer gigabytes.
inline constexpr std::uint64_t kMaxRequestBody = 32ull << 20;

class Adapter {
 public:
  // In front of the program's own server at `target` (empty means
  // http://127.0.0.1:13305; trailing slashes are dropped).
  Adapter(int port, std::string_view target);
  // In front of whatever server `upstream` names at each request.
  Adapter(int port, std::shared_ptr<UpstreamSource> upstream);
  ~Adapter();
  Adapter(const Adapter&) = delete;
  Adapter& operator=(const Adapter&) = delete;

  Adapter& WithLogger(base::Logger& logger);
  Adapter& WithKeepTools(bool keep);
  Adapter& WithNewSessionHook(std::function<void()> hook);

  // "http://127.0.0.1:<port>/api/v1"
  std::string Addr() const;
  int Port() const { return port_; }
  // The base address of the server requests go to now.
  std::string Target() const { return upstream_->Get()->base_url; }

  // Listens on 127.0.0.1:<port> (0 picks a free port) and serves in the
  // background; "lemonade adapter: bind <port>: <cause>" otherwise.
  base::Status Start();
  // Graceful shutdown, waiting at most 3 s; no-op before Start.
  base::Status Stop();

 private:
  void handle(net::Request& req, net::ResponseWriter& w);
  void handleChecked(net::Request& req, net::ResponseWriter& w, bool& rewrote);
  bool hostAllowed(const net::Request& req) const;
  // The status and text a request is refused with, before anything is
  // forwarded; nullopt for what the agent sends.
  std::optional<std::pair<int, std::string>> refused(const net::Request& req) const;

  std::atomic<int> port_;  // written by Start before serving begins
  std::shared_ptr<UpstreamSource> upstream_;
  base::Logger* logger_;
  bool keep_tools_ = false;
  std::function<void()> on_new_session_;
  // The answers' log lines, written after the answers (its own lock).
  std::unique_ptr<SummaryLog> summaries_;
  std::unique_ptr<net::Server> server_;
};

// The request-body preview of the log line: whole up to 1600 bytes, else
// the first 1200, "…[+N more]…" and the last 400.
std::string bodyPreview(std::string_view body);

// Writes the first chat body that mentions "tools" to NIMBO_DUMP_BODY, once
// per process.
void maybeDumpFullBody(std::string_view body, base::Logger& logger);

}  // namespace lemonade
