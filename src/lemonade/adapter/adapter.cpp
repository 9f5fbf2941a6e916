#include "lemonade/adapter/adapter.h"

#include <chrono>

#include "base/files.h"
#include "base/json.h"
#include "base/strings.h"
#include "base/text_format.h"
#include "base/utf8.h"
#include "lemonade/adapter/chat_request.h"
#include "lemonade/api_key.h"
#include "lemonade/adapter/json_access.h"
#include "lemonade/adapter/parse_error.h"
#include "lemonade/adapter/rewrite.h"
#include "lemonade/adapter/stream_repair.h"
#include "lemonade/adapter/summary_log.h"
#include "lemonade/adapter/toolcall_parse.h"
#include "lemonade/adapter/toolfree_guard.h"
#include "lemonade/adapter/switches.h"
#include "lemonade/adapter/writers.h"
#include "net/client.h"
#include "platform/allocator.h"

namespace lemonade {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kDefaultTarget = "http://127.0.0.1:13305";

bool isChatPath(std::string_view path) { return path.ends_with("/completions"); }

// The part of `target` after the API's root ("/api/v1/models?x" gives
// "models?x"); nullopt outside it.
std::optional<std::string_view> apiRest(std::string_view target) {
  for (std::string_view prefix : {"/api/v1/", "/v1/"}) {
    if (target.starts_with(prefix)) return target.substr(prefix.size());
  }
  return std::nullopt;
}

// Where the request for `target` goes on `upstream`: the same route under
// the server's own API root, and health to the model list of a server
// without a health route.
std::string upstreamURL(const Upstream& upstream, std::string_view target) {
  const std::string_view rest = apiRest(target).value_or(target);
  const std::string_view route = rest.substr(0, rest.find('?'));
  if (route == "health" && !upstream.HasHealthRoute()) return upstream.Route("models");
  return upstream.Route(rest);
}

// What the agent and the program ask of the server through us: chat turns,
// the model list and health. Nothing else of the server is reachable here.
bool routeAllowed(std::string_view method, std::string_view path) {
  if (const auto under = apiRest(path)) {
    const std::string_view rest = *under;
    if (method == "POST") return rest == "chat/completions" || rest == "completions";
    if (method == "GET" || method == "HEAD") {
      return rest == "models" || rest == "health" ||
             (rest.starts_with("models/") && rest.find('/', 7) == std::string_view::npos);
    }
  }
  return false;
}

bool isJSON(const net::Request& req) {
  const std::string type = net::FindHeader(req.headers, "Content-Type").value_or("");
  const std::string_view media = base::TrimSpace(std::string_view(type).substr(0, type.find(';')));
  return base::EqualFoldASCII(media, "application/json");
}

// Request headers the server never sees from us: the caller's cookies and
// credentials, and who sent the caller.
bool keptFromUpstream(std::string_view name) {
  for (std::string_view dropped : {"Content-Length", "Connection", "Cookie", "Authorization",
                                   "Proxy-Authorization", "Origin", "Referer"}) {
    if (net::HeaderNameEquals(name, dropped)) return true;
  }
  return false;
}

// Answer headers that would let a web page read or keep anything of ours.
void copyHeaders(const net::Headers& from, net::Headers& to) {
  for (const auto& h : from) {
    if (net::HeaderNameEquals(h.name, "Set-Cookie") ||
        (h.name.size() > 15 && base::EqualFoldASCII(h.name.substr(0, 15), "Access-Control-"))) {
      continue;
    }
    to.push_back(h);
  }
}

// Copies the body to `w` (sending each read at once) and to `tee` when given.
void plainCopy(net::ResponseWriter& w, net::BodyReader& upstream, respTee* tee) {
  char buf[32768];
  for (;;) {
    auto n = upstream.Read(buf, sizeof buf);
    if (!n) {
      base::Logf("lemonade adapter: copy response: {}", n.error());
      return;
    }
    if (*n == 0) return;
    const std::string_view chunk(buf, *n);
    if (tee != nullptr) tee->Write(chunk);
    if (auto written = w.Write(chunk); !written) {
      base::Logf("lemonade adapter: copy response: {}", written.error());
      return;
    }
    w.Flush();
  }
}

void badGateway(net::ResponseWriter& w, std::string message) {
  net::WritePlainText(w, 502, message + "\n");
}

}  // namespace

AnswerPath ChooseAnswerPath(const AnswerPathInputs& in) {
  if (in.guard_on && in.stream && !in.has_tools) return AnswerPath::kGuard;
  if (in.parse_on && in.stream && in.has_tools && in.needs_repair) return AnswerPath::kRepair;
  if (in.recover_on) return AnswerPath::kRelay;
  return AnswerPath::kPlainCopy;
}

std::string bodyPreview(std::string_view body) {
  if (body.size() <= 1600) return std::string(body);
  return fmt::format("{}…[+{}B more]…{}", body.substr(0, 1200), body.size() - 1600,
                     body.substr(body.size() - 400));
}

void maybeDumpFullBody(std::string_view body, base::Logger& logger) {
  static std::atomic<bool> dumped{false};
  const std::string path = dumpBodyPath();
  if (path.empty() || body.find("\"tools\"") == std::string_view::npos) return;
  if (dumped.exchange(true)) return;
  // The body is the user's conversation: private to the user.
  if (auto written = base::WriteFileAtomic(path, body); !written) {
    logger.Printf("adapter: NIMBO_DUMP_BODY write {} failed: {}", path, written.error());
    return;
  }
  logger.Printf("adapter: dumped full chat body ({}B) to {}", body.size(), path);
}

Adapter::Adapter(int port, std::string_view target)
    : Adapter(port, std::make_shared<UpstreamSource>(LocalServer(target.empty() ? kDefaultTarget : target))) {}

Adapter::Adapter(int port, std::shared_ptr<UpstreamSource> upstream)
    : port_(port),
      upstream_(std::move(upstream)),
      logger_(&base::Logger::Discard()),
      summaries_(std::make_unique<SummaryLog>()) {}

Adapter::~Adapter() { (void)Stop(); }

Adapter& Adapter::WithLogger(base::Logger& logger) {
  logger_ = &logger;
  return *this;
}

Adapter& Adapter::WithKeepTools(bool keep) {
  keep_tools_ = keep;
  return *this;
}

Adapter& Adapter::WithNewSessionHook(std::function<void()> hook) {
  on_new_session_ = std::move(hook);
  return *this;
}

std::string Adapter::Addr() const { return fmt::format("http://127.0.0.1:{}/api/v1", port_.load()); }

base::Status Adapter::Start() {
  platform::KeepFreedMemoryForReuse();
  const int port = port_;
  // Everything the adapter refuses, it refuses on the header: a refused
  // body is never read, let alone held.
  const net::Screen screen = [this](const net::Request& req) -> std::optional<net::Refusal> {
    auto refusal = refused(req);
    if (!refusal) return std::nullopt;
    base::LogRefusal(*logger_, fmt::format("adapter {}", refusal->first),
                     fmt::format("adapter: {} {} -> {} (refused)", base::ClipForLog(req.method),
                                 base::ClipForLog(req.Path()), refusal->first));
    return net::Refusal{refusal->first, refusal->second + "\n"};
  };
  auto server = net::Server::Listen(
      "127.0.0.1", port, [this](net::Request& req, net::ResponseWriter& w) { handle(req, w); },
      {.header_timeout = std::chrono::seconds(5), .max_body_bytes = kMaxRequestBody, .screen = screen});
  if (!server) {
    return std::unexpected(
        base::Error::Wrap(fmt::format("lemonade adapter: bind {}", port), server.error()));
  }
  port_ = (*server)->Port();
  server_ = std::move(*server);
  return {};
}

base::Status Adapter::Stop() {
  if (!server_) return {};
  auto stopped = server_->Shutdown(std::chrono::seconds(3));
  // The answers' lines are written before Stop returns (the logger may go next).
  summaries_->Drain();
  return stopped;
}

bool Adapter::hostAllowed(const net::Request& req) const {
  const std::string port = std::to_string(port_.load());
  for (std::string_view name : {"127.0.0.1", "localhost", "[::1]"}) {
    if (base::EqualFoldASCII(req.host, std::string(name) + ":" + port)) return true;
  }
  return false;
}

std::optional<std::pair<int, std::string>> Adapter::refused(const net::Request& req) const {
  // A page in the user's browser could reach a loopback port through DNS
  // rebinding; the agent always names the loopback host.
  if (!hostAllowed(req)) return std::pair{403, "adapter: forbidden host " + base::Quote(base::ClipForLog(req.host))};
  const std::string_view path = req.Path();
  if (!routeAllowed(req.method, path)) {
    return std::pair{404, fmt::format("adapter: no route {} {}", base::ClipForLog(req.method),
                                      base::Quote(base::ClipForLog(path)))};
  }
  // Browsers name the page behind every request that can change anything
  // (the agent sends no Origin); a page's GET of the model list (the
  // wizard's probe) reads nothing it could not already, and goes through.
  if (req.method == "POST" && net::FindHeader(req.headers, "Origin")) {
    return std::pair{403, "adapter: requests from web pages are refused"};
  }
  // A form or a no-preflight fetch can only send text/plain and the like.
  if (req.method == "POST" && !isJSON(req)) return std::pair{415, std::string("adapter: JSON bodies only")};
  // What the adapter forwards goes upstream with the server's key: only
  // this account's processes (the agent) may send it. Asked last, of what
  // would go through, and once per connection: kept connections pay
  // nothing.
  if (req.peer_is_this_user && !req.peer_is_this_user()) {
    return std::pair{403, std::string("adapter: another account's process is refused")};
  }
  return std::nullopt;
}

void Adapter::handle(net::Request& req, net::ResponseWriter& raw) {
  const auto start = Clock::now();
  statusRecorder rec(raw);
  bool rewrote = false;
  handleChecked(req, rec, rewrote);  // the server's screen has refused what is not for us
  logger_->Printf("adapter: {} {} -> {} (rewrote={}) in {}", req.method, base::ClipForLog(req.Path()),
                  rec.status() == 0 ? -1 : rec.status(), rewrote,
                  base::FormatDuration(Clock::now() - start));
}

void Adapter::handleChecked(net::Request& req, net::ResponseWriter& rec, bool& rewrote) {
  // The server has read the whole body before calling us.
  const bool chat = isChatPath(req.Path());
  ChatRequest request;
  if (chat) {
    request = PrepareChatRequest(std::move(req.body), ChatRewriteStepsFromSwitches(keep_tools_), logger_);
    if (request.tooDeep) {
      net::WritePlainText(rec, 400, fmt::format("adapter: the body nests deeper than {} levels\n", base::kMaxJSONDepth));
      return;
    }
    rewrote = request.rewrote;
    logger_->Printf("adapter REQ body ({}B): {}", request.body.size(), bodyPreview(request.body));
    maybeDumpFullBody(request.body, *logger_);
    if (on_new_session_ && request.firstTurn) on_new_session_();
  } else {
    request.body = std::move(req.body);
  }
  const std::string& body = request.body;

  const std::shared_ptr<const Upstream> server = upstream_->Get();
  const std::string url = upstreamURL(*server, req.target);
  if (auto valid = net::ValidateURL(url); !valid) {
    badGateway(rec, fmt::format("adapter: build upstream req: {}", valid.error()));
    return;
  }
  // The agent calls the one server on every turn: a kept connection saves
  // setting one up (and the server accepting it) each time.
  net::ClientRequest up{
      .method = req.method, .url = url, .body = body, .reuse_connection = true, .ca_file = server->ca_file};
  for (const auto& h : req.headers) {
    if (!keptFromUpstream(h.name)) up.headers.push_back(h);
  }
  AddAPIKey(up.headers);  // the server answers only the program
  // Our key goes to no other user's listener; a server the user chose
  // gets the key the user gave for it.
  up.this_user_only = !server->external;
  up.cancelled = req.caller_gone;
  auto upstream = net::Do(up);
  if (!upstream) {
    base::Logf("lemonade adapter: upstream error {}: {}", base::ClipForLog(req.Path()), upstream.error());
    badGateway(rec, fmt::format("adapter: upstream: {}", upstream.error()));
    return;
  }
  net::ClientResponse& resp = **upstream;

  if (chat && resp.status >= 500 && recoverParseErrors()) {
    auto all = resp.ReadAll();
    const std::string upstream_body = all.value_or("");
    if (looksLikeToolParseError(upstream_body)) {
      const StreamAndModel& sm = request.streamAndModel;
      logger_->Printf("adapter: recovered upstream {} tool-parse error ({}B) -> graceful 200 "
                      "(stream={}): {}",
                      resp.status, upstream_body.size(), sm.stream, firstLine(upstream_body));
      rewrote = true;
      writeGracefulRecovery(rec, sm.stream, sm.model);
      return;
    }
    copyHeaders(resp.headers, rec.Header());
    rec.WriteHeader(resp.status);
    (void)rec.Write(upstream_body);
    logger_->Printf("adapter: passed through upstream {} ({}B, no parse signature)", resp.status,
                    upstream_body.size());
    return;
  }

  copyHeaders(resp.headers, rec.Header());
  if (chat) net::DeleteHeader(rec.Header(), "Content-Length");
  rec.WriteHeader(resp.status);
  batchWriter w(rec);

  if (!chat) {
    plainCopy(w, resp, nullptr);
    return;
  }

  respTee tee(resPreviewMax());
  const ToolNameSet& tool_names = request.toolNames;
  const StreamAndModel& sm = request.streamAndModel;
  const bool recover = recoverParseErrors();
  const AnswerPath path = ChooseAnswerPath({.guard_on = toolFreeGuardEnabled(),
                                            .parse_on = ParseToolCallsEnabled(),
                                            .recover_on = recover,
                                            .stream = sm.stream,
                                            .has_tools = !tool_names.empty(),
                                            .needs_repair = modelNeedsToolCallRepair(sm.model)});
  std::optional<Reassembled> decoded;  // set where the answer was decoded on the way
  switch (path) {
    case AnswerPath::kRepair:
      if (normalizeCompletionStream(w, resp, tee, tool_names, sm.model, *logger_, &decoded.emplace())) rewrote = true;
      break;
    case AnswerPath::kGuard:
      if (guardToolFreeStream(w, resp, tee, sm.model, body, *logger_)) rewrote = true;
      break;
    case AnswerPath::kRelay:
      if (recover) {
        if (relayCompletionStream(w, resp, tee, sm.model, *logger_)) rewrote = true;
        break;
      }
      [[fallthrough]];
    case AnswerPath::kPlainCopy:
      plainCopy(w, resp, &tee);
      break;
  }
  w.Flush();
  summaries_->Add(*logger_, std::move(tee), std::move(decoded));
}

}  // namespace lemonade
