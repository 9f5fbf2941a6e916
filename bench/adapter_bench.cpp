// The adapter's cost on a chat turn:
//  - BM_RewriteAgentRequest: the four rewriting steps on a realistic 60 KB
//    agent request (system prompt with the tool advert, 20 tools, 40
//    messages with 6 tool-call rounds);
//  - BM_StreamDirect / BM_StreamThroughAdapter: time to first byte and total
//    time of a 2,000-event SSE answer, fetched from the upstream directly
//    and through the adapter; the second reports the ratios against the
//    first measured in the same run;
//  - BM_PacedStream*: events one every 20 ms, as a model sends them: the
//    delay from each event's write upstream to its arrival, directly and
//    through the adapter (added_delay_us is the adapter's share);
//  - BM_PrepareChatRequest: the adapter's own request path on the same
//    request (one parse, one write).
//  - BM_HTTPSDirect / BM_HTTPSThroughAdapter: the 60 KB agent request to
//    an upstream behind real TLS (a test CA's certificate), by a direct
//    HTTPS client on a kept connection and through the adapter (kept
//    connection to the upstream, sessions resumed): p50 and p99, and the
//    adapter's added time at each; BM_Plain* are the same without TLS.
//  - BM_PeerCheck: what the adapter pays once per new connection to learn
//    that the caller is a process of this account (the connection's row in
//    the socket table); kept connections are not asked again.
// bench/proxy_table.sh compares the adapter with nginx as a proxy.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <fmt/format.h>

#include "base/json.h"
#include "lemonade/adapter/adapter.h"
#include "lemonade/adapter/chat_request.h"
#include "lemonade/adapter/rewrite.h"
#include "lemonade/adapter/stream_repair.h"
#include "lemonade/adapter/switches.h"
#include "net/client.h"
#include "net/server.h"
#include "platform/ports.h"
#include "paced.h"
#include "testing/support.h"
#include "testing/tls_front.h"
#include "sse_event.h"

namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

std::string agentRequest() {
  std::string system = "You are a personal assistant running inside OpenClaw.\n";
  for (int i = 0; i < 120; ++i) {
    system += fmt::format("Rule {}: be helpful, be precise, and keep answers short when you can.\n", i);
  }
  system += std::string(lemonade::kToolAdvertAnchor) + "\n";
  Json tools = Json::array();
  for (int i = 0; i < 20; ++i) {
    system += fmt::format("- tool_{}: does something useful\n", i);
    tools.push_back({{"type", "function"},
                     {"function",
                      {{"name", fmt::format("tool_{}", i)},
                       {"description", std::string(300, 'd')},
                       {"parameters",
                        {{"type", "object"},
                         {"properties", {{"path", {{"type", "string"}}}, {"content", {{"type", "string"}}}}},
                         {"required", {"path"}}}}}}});
  }
  system += "## Workspace\nYour working directory is the workspace folder.\n";
  Json messages = Json::array({{{"role", "system"}, {"content", system}}});
  int round = 0;
  for (int i = 0; messages.size() < 40; ++i) {
    messages.push_back({{"role", "user"}, {"content", fmt::format("Question {}: {}", i, std::string(700, 'q'))}});
    if (round < 6 && i % 2 == 0) {
      const std::string id = fmt::format("call_{}", round++);
      messages.push_back({{"role", "assistant"},
                          {"content", "Let me look."},
                          {"tool_calls",
                           {{{"id", id},
                             {"type", "function"},
                             {"function", {{"name", "tool_1"}, {"arguments", R"({"path":"notes.md"})"}}}}}}});
      messages.push_back({{"role", "tool"}, {"tool_call_id", id}, {"content", std::string(2500, 'r')}});
    } else {
      messages.push_back({{"role", "assistant"}, {"content", std::string(900, 'a')}});
    }
  }
  Json body = {{"model", "Qwen3.5-4B-GGUF"}, {"stream", true}, {"store", false},
               {"max_completion_tokens", 4096}, {"messages", messages}, {"tools", tools}};
  return body.dump();
}

void BM_RewriteAgentRequest(benchmark::State& state) {
  const std::string body = agentRequest();
  for (auto _ : state) {
    std::string out = lemonade::NormalizeChatBody(body, nullptr, true);
    out = lemonade::stripOldToolHistory(out, 1, nullptr);
    out = lemonade::neutralizeToolAdvert(out, nullptr);
    out = lemonade::injectCapabilityHint(out, nullptr);
    benchmark::DoNotOptimize(out);
  }
  state.counters["body_bytes"] = static_cast<double>(body.size());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_RewriteAgentRequest)->Unit(benchmark::kMicrosecond);

// The adapter's own request path: the same steps on one parse, written
// once, with the facts the answer paths read.
void BM_PrepareChatRequest(benchmark::State& state) {
  const std::string body = agentRequest();
  const lemonade::ChatRewriteSteps steps{.keepTools = true, .stripToolHistory = true, .stripKeep = 1,
                                         .neutralizeToolAdvert = true, .capabilityHint = true};
  for (auto _ : state) {
    lemonade::ChatRequest out = lemonade::PrepareChatRequest(body, steps, nullptr);
    benchmark::DoNotOptimize(out);
  }
  state.counters["body_bytes"] = static_cast<double>(body.size());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_PrepareChatRequest)->Unit(benchmark::kMicrosecond);

// The answer's log summary, paid once per chat answer: a full tee (64 KB)
// of events shaped as a model server writes them.
void BM_AnswerSummary(benchmark::State& state) {
  lemonade::respTee tee(64 * 1024);
  for (int i = 0; tee.buf().size() < 64 * 1024; ++i) {
    tee.Write(fmt::format(
        "data: {{\"choices\":[{{\"finish_reason\":null,\"index\":0,\"delta\":{{\"content\":\" token{}\"}}}}],"
        "\"created\":1765880000,\"id\":\"chatcmpl-Kq2vX9\",\"model\":\"Qwen3.5-4B-GGUF\","
        "\"system_fingerprint\":\"b6123-7e1a2\",\"object\":\"chat.completion.chunk\"}}\n\n",
        i));
  }
  for (auto _ : state) {
    std::string summary = lemonade::decodedSummary(tee);
    benchmark::DoNotOptimize(summary);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * tee.buf().size()));
}
BENCHMARK(BM_AnswerSummary)->Unit(benchmark::kMicrosecond);

constexpr int kEvents = 2000;

struct StreamRig {
  StreamRig() {
    upstream = net::Server::Listen("127.0.0.1", 0, [](net::Request&, net::ResponseWriter& w) {
      net::SetHeader(w.Header(), "Content-Type", "text/event-stream");
      for (int i = 0; i < kEvents; ++i) {
        (void)w.Write(benchsupport::ContentEvent(fmt::format("token {} ", i)));
      }
      (void)w.Write("data: [DONE]\n\n");
    }).value();
    adapter = std::make_unique<lemonade::Adapter>(
        0, fmt::format("http://127.0.0.1:{}", upstream->Port()));
    (void)adapter->Start();
  }
  std::unique_ptr<net::Server> upstream;
  std::unique_ptr<lemonade::Adapter> adapter;
};

StreamRig& rig() {
  static StreamRig r;
  return r;
}

struct Timing {
  double ttfb_us = 0;
  double total_us = 0;
};

Timing fetchStream(int port) {
  const auto start = Clock::now();
  auto resp = net::Do({.method = "POST",
                       .url = fmt::format("http://127.0.0.1:{}/api/v1/chat/completions", port),
                       .headers = {{"Content-Type", "application/json"}},
                       // A native tool-calling model: the answer takes the
                       // default line-by-line relay.
                       .body = R"({"model":"Gemma-4-E4B-it-GGUF","stream":true,"tools":[{"function":{"name":"read"}}],"messages":[{"role":"user","content":"hi"}]})"});
  Timing t;
  if (!resp) return t;
  char buf[65536];
  bool first = true;
  for (;;) {
    auto n = (*resp)->Read(buf, sizeof buf);
    if (!n || *n == 0) break;
    if (first) {
      t.ttfb_us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
      first = false;
    }
  }
  t.total_us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
  return t;
}

Timing g_direct;  // the direct run's averages, for the ratios

void runStream(benchmark::State& state, bool through_adapter) {
  auto& r = rig();
  const int port = through_adapter ? r.adapter->Port() : r.upstream->Port();
  Timing sum;
  for (auto _ : state) {
    const Timing t = fetchStream(port);
    sum.ttfb_us += t.ttfb_us;
    sum.total_us += t.total_us;
  }
  const double n = static_cast<double>(state.iterations());
  const Timing avg{sum.ttfb_us / n, sum.total_us / n};
  state.counters["ttfb_us"] = avg.ttfb_us;
  state.counters["total_us"] = avg.total_us;
  if (!through_adapter) {
    g_direct = avg;
  } else if (g_direct.total_us > 0) {
    state.counters["ttfb_ratio"] = avg.ttfb_us / g_direct.ttfb_us;
    state.counters["total_ratio"] = avg.total_us / g_direct.total_us;
  }
}

void BM_StreamDirect(benchmark::State& state) { runStream(state, false); }
void BM_StreamThroughAdapter(benchmark::State& state) { runStream(state, true); }
BENCHMARK(BM_StreamDirect)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StreamThroughAdapter)->Unit(benchmark::kMillisecond)->UseRealTime();

// Events spaced out as a model sends them (one every 20 ms), each stamped
// with the time the upstream wrote it: how long each takes to reach the
// client directly and through the adapter, and what the adapter adds.
constexpr int kPacedEvents = 25;

struct PacedRig {
  PacedRig() {
    upstream = net::Server::Listen("127.0.0.1", 0, [](net::Request&, net::ResponseWriter& w) {
      benchsupport::WritePacedEvents(w, kPacedEvents, std::chrono::milliseconds(20));
    }).value();
    adapter = std::make_unique<lemonade::Adapter>(0, fmt::format("http://127.0.0.1:{}", upstream->Port()));
    (void)adapter->Start();
  }
  std::unique_ptr<net::Server> upstream;
  std::unique_ptr<lemonade::Adapter> adapter;
};

double g_pacedDirectUs = 0;

void runPaced(benchmark::State& state, bool through_adapter) {
  static PacedRig rig;
  const int port = through_adapter ? rig.adapter->Port() : rig.upstream->Port();
  double sum = 0;
  const std::string url = fmt::format("http://127.0.0.1:{}/api/v1/chat/completions", port);
  for (auto _ : state) sum += benchsupport::PacedDelayUs(url);
  const double avg = sum / static_cast<double>(state.iterations());
  state.counters["event_delay_us"] = avg;
  if (!through_adapter) {
    g_pacedDirectUs = avg;
  } else {
    state.counters["added_delay_us"] = avg - g_pacedDirectUs;
  }
}

void BM_PacedStreamDirect(benchmark::State& state) { runPaced(state, false); }
void BM_PacedStreamThroughAdapter(benchmark::State& state) { runPaced(state, true); }
BENCHMARK(BM_PacedStreamDirect)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);
BENCHMARK(BM_PacedStreamThroughAdapter)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);

// An upstream behind TLS that answers each chat turn with a short stream.
struct HTTPSRig {
  HTTPSRig() : ca(testsupport::MakeTestCA(certs.path())) {
    upstream = net::Server::Listen("127.0.0.1", 0, [](net::Request&, net::ResponseWriter& w) {
      net::SetHeader(w.Header(), "Content-Type", "text/event-stream");
      for (int i = 0; i < 3; ++i) (void)w.Write(benchsupport::ContentEvent(fmt::format("token {} ", i)));
      (void)w.Write("data: [DONE]\n\n");
    }, {.max_body_bytes = 32ull << 20}).value();
    front = std::make_unique<testsupport::TLSFront>(ca.server_cert, ca.server_key, upstream->Port());
    url = fmt::format("https://localhost:{}", front->Port());
    adapter = std::make_unique<lemonade::Adapter>(
        0, std::make_shared<lemonade::UpstreamSource>(lemonade::Upstream{.base_url = url, .ca_file = ca.ca_cert,
                                                                         .external = true}));
    (void)adapter->Start();
    plainAdapter = std::make_unique<lemonade::Adapter>(0, fmt::format("http://127.0.0.1:{}", upstream->Port()));
    (void)plainAdapter->Start();
  }
  testsupport::TempDir certs;
  testsupport::TestCA ca;
  std::unique_ptr<net::Server> upstream;
  std::unique_ptr<testsupport::TLSFront> front;
  std::string url;
  std::unique_ptr<lemonade::Adapter> adapter;
  std::unique_ptr<lemonade::Adapter> plainAdapter;  // the same upstream without TLS, for comparison
  const std::string body = agentRequest();
};

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

std::pair<double, double> g_direct60k;  // p50, p99 of the last direct run

void runKeptUpstream(benchmark::State& state, bool through_adapter, bool tls) {
  static HTTPSRig rig;
  const std::string url =
      through_adapter ? (tls ? rig.adapter : rig.plainAdapter)->Addr() + "/chat/completions"
                      : (tls ? rig.url : fmt::format("http://127.0.0.1:{}", rig.upstream->Port())) +
                            "/api/v1/chat/completions";
  std::vector<double> took;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto resp = net::Fetch({.method = "POST",
                            .url = url,
                            .headers = {{"Content-Type", "application/json"}},
                            .body = rig.body,
                            .reuse_connection = true,
                            .ca_file = rig.ca.ca_cert});
    if (!resp || resp->status != 200) {
      state.SkipWithError(resp ? "the answer was not 200" : resp.error().Message().c_str());
      return;
    }
    took.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  const double p50 = percentile(took, 0.5);
  const double p99 = percentile(took, 0.99);
  state.counters["connections"] = rig.front->Accepted();
  state.counters["p50_us"] = p50;
  state.counters["p99_us"] = p99;
  if (!through_adapter) {
    g_direct60k = {p50, p99};
  } else {
    state.counters["added_p50_us"] = p50 - g_direct60k.first;
    state.counters["added_p99_us"] = p99 - g_direct60k.second;
  }
}

void BM_HTTPSDirect(benchmark::State& state) { runKeptUpstream(state, false, true); }
void BM_HTTPSThroughAdapter(benchmark::State& state) { runKeptUpstream(state, true, true); }
void BM_PlainDirect(benchmark::State& state) { runKeptUpstream(state, false, false); }
void BM_PlainThroughAdapter(benchmark::State& state) { runKeptUpstream(state, true, false); }
BENCHMARK(BM_HTTPSDirect)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(2000);
BENCHMARK(BM_HTTPSThroughAdapter)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(2000);
BENCHMARK(BM_PlainDirect)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(2000);
BENCHMARK(BM_PlainThroughAdapter)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(2000);

}  // namespace

void BM_PeerCheck(benchmark::State& state) {
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::acceptor acceptor(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
  boost::asio::ip::tcp::socket client(ioc);
  client.connect(acceptor.local_endpoint());
  boost::asio::ip::tcp::socket served = acceptor.accept();
  // As the adapter asks it: its own port, the caller's port.
  const auto local = served.local_endpoint();
  const auto peer = served.remote_endpoint();
  for (auto _ : state) {
    if (!platform::LoopbackPeerIsThisUser(local.address().to_string(), local.port(), peer.address().to_string(),
                                          peer.port())) {
      state.SkipWithError("the peer was not found as ours");
    }
  }
}
BENCHMARK(BM_PeerCheck)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
