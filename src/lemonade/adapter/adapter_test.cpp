// The adapter end to end: real HTTP over loopback between a test client,
// the adapter and a scripted upstream.
#include "lemonade/adapter/adapter.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/files.h"
#include "lemonade/adapter/parse_error.h"
#include "lemonade/api_key.h"
#include "lemonade/adapter/rewrite.h"
#include "net/client.h"
#include "testing/scripted_upstream.h"
#include "testing/support.h"

namespace lemonade {
namespace {

using namespace std::chrono_literals;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr std::string_view kChat = "/api/v1/chat/completions";

// Members are destroyed in reverse order, so the adapter goes first while the upstream, the
// environment and the log capture it works with still exist. Keep `adapter_` last when adding
// members.
class AdapterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Port 0 lets the system choose a free port, so test runs do not collide. The three trailing
    // slashes must be dropped from the target: the upstream is later expected to see exactly
    // `/api/v1/models?...`, with no extra slash in front.
    adapter_ = std::make_unique<Adapter>(0, upstream_.URL() + "///");
    adapter_->WithLogger(base::ProcessLogger()).WithKeepTools(true);
    // A fatal failure in SetUp skips the test body, so no test talks to an adapter that did not
    // start.
    ASSERT_TRUE(adapter_->Start());
  }
  void TearDown() override { EXPECT_TRUE(adapter_->Stop()); }

  // The port is asked for on each call, not stored, because a test may stop and start the adapter
  // again and get another port.
  std::string URL(std::string_view target) const {
    return fmt::format("http://127.0.0.1:{}{}", adapter_->Port(), target);
  }
  // Sends the JSON content type each time, since a chat post with another type or none is refused
  // with 415. Tests of that refusal build their request by hand.
  base::Result<net::FullResponse> Post(std::string_view target, std::string body) {
    return net::Fetch({.method = "POST", .url = URL(target), .headers = {{"Content-Type", "application/json"}},
                       .body = std::move(body)});
  }
  // Log lines of this test once `summaries` requests have logged their
  // summary line (the caller may see the answer a moment before that).
  std::vector<std::string> Lines(std::size_t summaries = 1) {
    // The steady clock is not moved by changes to the wall clock, so the wait stays at about five
    // seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
      auto lines = log_.Messages();
      // A summary line needs all three marks. A refusal line such as `adapter: POST ... -> 415
      // (refused)` has the first two but no `(rewrote=`, so it does not count, and waiting for a
      // refused request here would run to the deadline.
      const auto n = std::ranges::count_if(lines, [](const std::string& l) {
        return l.starts_with("adapter: ") && l.find(" -> ") != std::string::npos &&
               l.find("(rewrote=") != std::string::npos;
      });
      // The count covers all captured lines, so a test that sent two requests must ask for 2 to be
      // sure of the second. On timeout the lines so far are returned, and the caller's matcher
      // then fails and prints them instead of hanging.
      if (static_cast<std::size_t>(n) >= summaries || std::chrono::steady_clock::now() > deadline) {
        return lines;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  testsupport::LogCapture log_;
  testsupport::ScopedEnv env_;
  testsupport::ScriptedUpstream upstream_;
  std::unique_ptr<Adapter> adapter_;
};

TEST(AdapterConfigTest, DefaultsAndAddress) {
  Adapter a(0, "");
  // The default target is already in place before Start.
  EXPECT_EQ(a.Target(), "http://127.0.0.1:13305");
  ASSERT_TRUE(a.Start());
  // The configured 0 has been replaced by the port really bound, and Addr is built from that one.
  EXPECT_GT(a.Port(), 0);
  EXPECT_EQ(a.Addr(), fmt::format("http://127.0.0.1:{}/api/v1", a.Port()));
  EXPECT_TRUE(a.Stop());
  EXPECT_TRUE(a.Stop());  // a second stop finds the server closed
}

TEST(AdapterConfigTest, BindErrorNamesThePort) {
  Adapter first(0, "");
  ASSERT_TRUE(first.Start());
  // `first` is still listening on this port, which is what makes the second bind fail. Only the
  // start of the message is compared, because the text after the port differs by platform.
  Adapter second(first.Port(), "");
  auto started = second.Start();
  ASSERT_FALSE(started);
  EXPECT_THAT(started.error().Message(),
              StartsWith(fmt::format("lemonade adapter: bind {}: ", first.Port())));
}

TEST(AnswerPathTest, FirstApplicablePathWins) {
  // Rows one to three share the same switches: without tools a stream is guarded, with tools and a
  // model needing repair it is repaired, and with tools but no such need it is relayed. Row four
  // shows that a non-streamed answer skips the guard although it is on. Row five repairs with only
  // parsing on, and row six, with no switch on, falls through to the plain copy.
  struct Case {
    AnswerPathInputs in;
    AnswerPath want;
  } cases[] = {
      {{.guard_on = true, .parse_on = true, .recover_on = true, .stream = true}, AnswerPath::kGuard},
      {{.guard_on = true, .parse_on = true, .recover_on = true, .stream = true, .has_tools = true,
        .needs_repair = true},
       AnswerPath::kRepair},
      {{.guard_on = true, .parse_on = true, .recover_on = true, .stream = true, .has_tools = true},
       AnswerPath::kRelay},
      {{.guard_on = true, .recover_on = true, .stream = false}, AnswerPath::kRelay},
      {{.parse_on = true, .stream = true, .has_tools = true, .needs_repair = true},
       AnswerPath::kRepair},
      {{.stream = true}, AnswerPath::kPlainCopy},
  };
  for (const auto& c : cases) EXPECT_EQ(ChooseAnswerPath(c.in), c.want);
}

TEST_F(AdapterTest, NonChatRequestsPassThroughUntouched) {
  // The length matches the 11 bytes of the body, so the header can be relayed as it is.
  upstream_.SetScript({.status = 200,
                       .headers = {{"Content-Type", "application/json"}, {"Content-Length", "11"}},
                       .chunks = {"{\"data\":[]}"}});
  // The `%2F` and the order of the query must survive. Decoding and encoding the target again
  // could turn it into a plain slash, and the comparison with the upstream's target would fail.
  auto resp = net::Fetch({.url = URL("/api/v1/models?show_all=true&x=%2F")});
  ASSERT_TRUE(resp) << resp.error().Message();
  EXPECT_EQ(resp->status, 200);
  EXPECT_EQ(resp->body, "{\"data\":[]}");
  EXPECT_EQ(net::FindHeader(resp->headers, "Content-Length"), "11");
  const auto reqs = upstream_.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].target, "/api/v1/models?show_all=true&x=%2F");
  // The Host header names the upstream, not the adapter's own port that the client connected to.
  EXPECT_EQ(reqs[0].host, fmt::format("127.0.0.1:{}", upstream_.Port()));
  // ElementsAre demands that this is the only line logged, and the path in it comes without the
  // query.
  EXPECT_THAT(Lines(), ElementsAre(AllOf(StartsWith("adapter: GET /api/v1/models -> 200 "
                                                    "(rewrote=false) in "),
                                         ::testing::EndsWith("s"))));
}

TEST_F(AdapterTest, ChatBodyIsRewrittenBeforeForwarding) {
  upstream_.SetScript({.chunks = {R"({"choices":[]})"}});
  // Each part gives a rewriting step something to do: `max_completion_tokens` becomes
  // `max_tokens`, `store` is dropped, and the system message gets the hint appended after a blank
  // line.
  const std::string body =
      R"({"model":"m","max_completion_tokens":64,"messages":[{"role":"system","content":"S"},{"role":"user","content":"hi"}],"store":false})";
  auto resp = Post(kChat, body);
  ASSERT_TRUE(resp);
  EXPECT_EQ(resp->status, 200);
  const auto reqs = upstream_.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  const Json sent = Json::parse(reqs[0].body);
  EXPECT_EQ(sent["max_tokens"], 64);
  EXPECT_FALSE(sent.contains("store"));
  EXPECT_EQ(sent["messages"][0]["content"], "S\n\n" + CapabilityHintA());
  // The rewritten body has another size than the received one, so the caller's length must not be
  // forwarded: the upstream would cut the body short or wait for bytes that do not come.
  EXPECT_EQ(net::FindHeader(reqs[0].headers, "Content-Length"), std::to_string(reqs[0].body.size()));
  const auto lines = Lines();
  // The logged body is the one sent upstream, after rewriting, not the one the client posted.
  EXPECT_THAT(lines, Contains(fmt::format("adapter REQ body ({}B): {}", reqs[0].body.size(),
                                          reqs[0].body)));
  EXPECT_THAT(lines, Contains(StartsWith("adapter: POST /api/v1/chat/completions -> 200 "
                                         "(rewrote=true) in ")));
}

TEST_F(AdapterTest, SwitchesTurnRewritingStepsOff) {
  // The adapter has been running since SetUp, so these switches must be read while it serves, not
  // once at start.
  env_.Set("NIMBO_CAPABILITY_HINT", "off");
  env_.Set("NIMBO_RECOVER_PARSE_ERRORS", "0");
  upstream_.SetScript({.chunks = {"ok"}});
  const std::string body = R"({"messages":[{"role":"system","content":"S"}]})";
  auto resp = Post(kChat, body);
  ASSERT_TRUE(resp);
  // Compares bytes, not parsed JSON: a body that no step changes goes on exactly as received, with
  // its spacing and key order.
  EXPECT_EQ(upstream_.Requests().at(0).body, body);
  EXPECT_THAT(Lines(), Contains(HasSubstr("(rewrote=false)")));
}

TEST(BodyPreviewTest, CutsAbove1600Bytes) {
  const std::string exact(1600, 'x');
  EXPECT_EQ(bodyPreview(exact), exact);
  // 1200 + 1 + 400 = 1601 bytes, one above the limit. The first 1200 and the last 400 are kept,
  // and the single `M` between them is what the marker counts as 1B.
  std::string longer = std::string(1200, 'a') + "M" + std::string(400, 'z');
  EXPECT_EQ(bodyPreview(longer),
            std::string(1200, 'a') + "…[+1B more]…" + std::string(400, 'z'));
}

TEST_F(AdapterTest, UpstreamDownGives502) {
  // A second adapter whose target is a port where nothing is expected to listen, so the connection
  // fails. It uses the same process logger, which is why Lines() sees its lines too.
  Adapter lonely(0, "http://127.0.0.1:1");
  lonely.WithLogger(base::ProcessLogger());
  ASSERT_TRUE(lonely.Start());
  auto resp = net::Fetch({.method = "POST",
                          .url = fmt::format("http://127.0.0.1:{}{}", lonely.Port(), kChat),
                          .headers = {{"Content-Type", "application/json"}},
                          .body = "{}"});
  ASSERT_TRUE(resp);
  EXPECT_EQ(resp->status, 502);
  EXPECT_THAT(resp->body, StartsWith("adapter: upstream: "));
  EXPECT_TRUE(resp->body.ends_with("\n"));
  const auto lines = Lines();
  // A failed request leaves two lines: this one with the cause, and the usual summary with the 502
  // the client got.
  EXPECT_THAT(lines, Contains(StartsWith("lemonade adapter: upstream error /api/v1/chat/completions: ")));
  EXPECT_THAT(lines, Contains(StartsWith("adapter: POST /api/v1/chat/completions -> 502 ")));
}

TEST_F(AdapterTest, UpstreamParseErrorBecomesGracefulAnswer) {
  const std::string error_body =
      R"({"error":{"message":"Failed to parse input at pos 12: <tool_call>","code":500}})";
  // The status line says 503 while the body says 500. The recovery line logged below carries the
  // 503, so it is the HTTP status that is reported. The script stays in place for both rounds of
  // the loop.
  upstream_.SetScript({.status = 503, .chunks = {error_body}});
  for (bool stream : {true, false}) {
    // Doubled braces are fmt's escape for literal ones. The single `{}` takes the bool, which
    // prints as `true` or `false` and so is valid JSON.
    const std::string body = fmt::format(
        R"({{"model":"qwen","stream":{},"messages":[{{"role":"user","content":"x"}}],"tools":[{{"function":{{"name":"read"}}}}]}})",
        stream);
    auto resp = Post(kChat, body);
    ASSERT_TRUE(resp);
    EXPECT_EQ(resp->status, 200);
    // The recovered answer must have the form the caller asked for: an event stream closed by the
    // `[DONE]` marker, or one JSON completion. A client parsing the one kind could not read the
    // other.
    if (stream) {
      EXPECT_EQ(net::FindHeader(resp->headers, "Content-Type"), "text/event-stream");
      EXPECT_EQ(net::FindHeader(resp->headers, "Cache-Control"), "no-cache");
      EXPECT_THAT(resp->body, HasSubstr(std::string(kRecoveryMessage)));
      EXPECT_TRUE(resp->body.ends_with("data: [DONE]\n\n"));
    } else {
      const Json answer = Json::parse(resp->body);
      EXPECT_EQ(answer["choices"][0]["finish_reason"], "stop");
      EXPECT_EQ(answer["choices"][0]["message"]["content"], kRecoveryMessage);
      EXPECT_EQ(answer["usage"]["total_tokens"], 0);
      EXPECT_EQ(answer["model"], "qwen");
    }
  }
  // Two requests were sent, so wait for two summaries before looking.
  EXPECT_THAT(Lines(2), Contains(StartsWith("adapter: recovered upstream 503 tool-parse error (")));
  EXPECT_THAT(Lines(2), Contains(HasSubstr("-> 200 (rewrote=true)")));
}

TEST_F(AdapterTest, ErrorStatusesWithoutSignatureAreRelayed) {
  upstream_.SetScript({.status = 503, .headers = {{"X-Up", "1"}}, .chunks = {"busy"}});
  auto resp = Post(kChat, R"({"stream":true})");
  ASSERT_TRUE(resp);
  EXPECT_EQ(resp->status, 503);
  EXPECT_EQ(resp->body, "busy");
  EXPECT_EQ(net::FindHeader(resp->headers, "X-Up"), "1");
  // The 4B is the length of `busy`. The line tells an error that was inspected and let through
  // from one that was recovered.
  EXPECT_THAT(Lines(), Contains("adapter: passed through upstream 503 (4B, no parse signature)"));

  upstream_.SetScript({.status = 400, .chunks = {"bad request: failed to parse input"}});
  auto bad = Post(kChat, R"({"stream":false})");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 400);  // no error path below 500
  EXPECT_EQ(bad->body, "bad request: failed to parse input");
}

TEST_F(AdapterTest, RecoveryOffRelaysErrorStatusesUnchanged) {
  env_.Set("NIMBO_RECOVER_PARSE_ERRORS", "off");
  upstream_.SetScript({.status = 500, .chunks = {"Failed to parse input at pos 3"}});
  auto resp = Post(kChat, R"({"stream":false})");
  ASSERT_TRUE(resp);
  EXPECT_EQ(resp->status, 500);
  EXPECT_EQ(resp->body, "Failed to parse input at pos 3");
}

TEST_F(AdapterTest, InStreamParseErrorIsReplacedOnce) {
  const std::string error_line =
      R"(data: {"error":{"message":"Failed to parse input at pos 7"}})";
  upstream_.SetScript({.headers = {{"Content-Type", "text/event-stream"}},
                       .chunks = {"data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\n\n",
                                  error_line + "\n\n", error_line + "\n\ndata: [DONE]\n\n"}});
  // A model that needs no repair: its streamed turns are relayed.
  auto resp = Post(kChat,
                   R"({"model":"Gemma-4-E4B-it-GGUF","stream":true,"tools":[{"function":{"name":"read"}}]})");
  ASSERT_TRUE(resp);
  const std::string& body = resp->body;
  EXPECT_THAT(body, StartsWith("data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\n\n"));
  EXPECT_THAT(body, HasSubstr(std::string(kRecoveryMessage)));
  // The second error line passes unchanged, then the end marker.
  EXPECT_TRUE(body.ends_with(error_line + "\n\ndata: [DONE]\n\n")) << body;
  // The first and the last occurrence are the same, so the error line appears exactly once: of the
  // two sent, the first was replaced and only the second got through.
  EXPECT_EQ(body.find(error_line), body.rfind(error_line));
  EXPECT_THAT(Lines(), Contains(StartsWith("adapter: recovered in-stream tool-parse error -> "
                                           "graceful content: data: {\"error\"")));
}

TEST_F(AdapterTest, RepairPathTurnsAFunctionBlockIntoACall) {
  // The call is split over two events: the first opens the function block, the second brings the
  // parameter and the closing tags. Neither can be turned into a call alone, so the text has to be
  // joined across events first.
  upstream_.SetScript(
      {.headers = {{"Content-Type", "text/event-stream"}},
       .chunks = {"data: {\"choices\":[{\"delta\":{\"content\":\"<tool_call>\\n<function=exec>\\n\"}}]}\n\n",
                  "data: {\"choices\":[{\"delta\":{\"content\":\"<parameter=command>\\nls -la\\n</parameter>\\n</function>\\n</tool_call>\"}}]}\n\n",
                  "data: [DONE]\n\n"}});
  auto resp = Post(kChat,
                   R"({"model":"Qwen3.5-9B-GGUF","stream":true,"tools":[{"function":{"name":"exec"}}]})");
  ASSERT_TRUE(resp);
  // In an event stream a line starting with a colon is a comment that clients ignore. It gives the
  // waiting client some bytes while the turn is being buffered.
  EXPECT_THAT(resp->body, StartsWith(": nimbo buffering tool turn — please wait\n\n"));
  // A byte comparison, so it depends on the key order and on there being no spaces. The arguments
  // are a JSON string inside JSON, hence the escaped quotes, and the line feeds around `ls -la` in
  // the parameter are gone.
  EXPECT_THAT(resp->body, HasSubstr(R"("function":{"arguments":"{\"command\":\"ls -la\"}","name":"exec"},"id":"call_nimbo_0")"));
  EXPECT_THAT(resp->body, HasSubstr(R"("finish_reason":"tool_calls")"));
  // The answer's summary line is written once the answer has gone.
  ASSERT_TRUE(testsupport::Eventually([&] {
    return std::ranges::any_of(Lines(), [](const std::string& l) { return l.starts_with("adapter RES ("); });
  })) << testing::PrintToString(Lines());
  const auto lines = Lines();
  EXPECT_THAT(lines, Contains(StartsWith("adapter: tool-call normalizer repaired turn "
                                         "model=Qwen3.5-9B-GGUF (args=0 inline=1")));
  EXPECT_THAT(lines, Contains(HasSubstr("-> 200 (rewrote=true)")));
}

TEST_F(AdapterTest, StreamedChunksLeaveAsTheyArrive) {
  upstream_.SetScript({.headers = {{"Content-Type", "text/event-stream"}},
                       .chunks = {"data: one\n\n", "data: two\n\n"},
                       .step_by_step = true});
  auto resp = net::Do({.method = "POST", .url = URL(kChat), .headers = {{"Content-Type", "application/json"}},
                        .body = R"({"stream":true})"});
  ASSERT_TRUE(resp);
  // The whole first event arrives while the upstream still holds the
  // second one back.
  std::string got;
  char buf[64];
  // One read may bring only part of the event, so read on until its 11 bytes are there. An error
  // or an early end fails the test at once instead of looping.
  while (got.size() < std::string_view("data: one\n\n").size()) {
    auto n = (*resp)->Read(buf, sizeof buf);
    ASSERT_TRUE(n && *n > 0);
    got.append(buf, *n);
  }
  // Equality, not a prefix match: nothing of the second event may have come along.
  EXPECT_EQ(got, "data: one\n\n");
  upstream_.Release();
  // ReadAll gives only what has not been read yet, which is the released event.
  EXPECT_EQ((*resp)->ReadAll().value(), "data: two\n\n");
}

TEST_F(AdapterTest, CallerLeavingAbandonsTheUpstream) {
  // With the answer held open, the upstream does not end it by itself, so the connection can only
  // go away because the adapter drops it.
  upstream_.SetScript({.chunks = {"data: partial\n\n"}, .hold_open = true});
  {
    auto resp = net::Do({.method = "POST", .url = URL(kChat), .headers = {{"Content-Type", "application/json"}},
                        .body = R"({"stream":true})"});
    ASSERT_TRUE(resp);
    char buf[64];
    // Reading a first piece makes sure the answer is already under way when the caller leaves, so
    // it is the relaying that gets interrupted and not the connecting.
    ASSERT_TRUE((*resp)->Read(buf, sizeof buf));
  }  // the caller hangs up here
  EXPECT_TRUE(upstream_.WaitCallerGone(std::chrono::seconds(5)));
}

TEST_F(AdapterTest, ForeignHostIsRefused) {
  upstream_.SetScript({.chunks = {"ok"}});
  // A foreign name, a foreign name with the right port, and the right address with a wrong port:
  // both parts of the Host must fit. The requests still connect over loopback, since `.host`
  // changes only the header, as with a web page whose own name resolves to this machine.
  for (const std::string& host : {std::string("evil.example"),
                                 fmt::format("evil.example:{}", adapter_->Port()),
                                 std::string("127.0.0.1:1")}) {
    auto resp = net::Fetch({.url = URL("/api/v1/models"), .host = host});
    ASSERT_TRUE(resp);
    EXPECT_EQ(resp->status, 403) << host;
    EXPECT_THAT(resp->body, StartsWith("adapter: forbidden host ")) << host;
  }
  EXPECT_TRUE(upstream_.Requests().empty());
  // Loopback names are accepted with the adapter's port, whatever their case, and so is the IPv6
  // literal, although the connection itself comes in over 127.0.0.1.
  for (const std::string& host : {fmt::format("localhost:{}", adapter_->Port()),
                                 fmt::format("LOCALHOST:{}", adapter_->Port()),
                                 fmt::format("[::1]:{}", adapter_->Port())}) {
    auto resp = net::Fetch({.url = URL("/api/v1/models"), .host = host});
    ASSERT_TRUE(resp);
    EXPECT_EQ(resp->status, 200) << host;
  }
}

TEST_F(AdapterTest, OnlyTheAgentsRequestsGetThroughAndNothingOfTheCallersOrServersCookiesCrosses) {
  upstream_.SetScript({.headers = {{"Set-Cookie", "s=1"},
                                   {"Access-Control-Allow-Origin", "*"},
                                   {"access-control-allow-credentials", "true"},
                                   {"Content-Type", "application/json"}},
                       .chunks = {"{}"}});
  const std::string turn = R"({"model":"m","messages":[{"role":"user","content":"hi"}]})";
  const net::Header json{"Content-Type", "application/json"};
  // Rows differ from an acceptable request in the one thing they test: 415 for the content type,
  // 403 for the origin, 404 for the route or method. `text/plain` matters because browsers send it
  // across sites without a preflight. The climbing path starts with an allowed prefix, so
  // comparing prefixes alone would let it through.
  const struct {
    const char* name;
    net::ClientRequest req;
    int status;
  } refused[] = {
      {"form post", {.method = "POST", .url = URL(kChat), .headers = {{"Content-Type", "text/plain"}}, .body = turn}, 415},
      {"no type", {.method = "POST", .url = URL(kChat), .body = turn}, 415},
      {"foreign page",
       {.method = "POST", .url = URL(kChat), .headers = {json, {"Origin", "http://evil.example"}}, .body = turn}, 403},
      {"opaque origin", {.method = "POST", .url = URL(kChat), .headers = {json, {"Origin", "null"}}, .body = turn}, 403},
      {"other route", {.method = "POST", .url = URL("/api/v1/pull"), .headers = {json}, .body = "{}"}, 404},
      {"load", {.method = "POST", .url = URL("/api/v1/load"), .headers = {json}, .body = "{}"}, 404},
      {"delete", {.method = "DELETE", .url = URL("/api/v1/models/m")}, 404},
      {"internal", {.method = "GET", .url = URL("/internal/config")}, 404},
      {"outside the api", {.method = "GET", .url = URL("/")}, 404},
      {"climbing", {.method = "GET", .url = URL("/api/v1/models/../../internal/config")}, 404},
  };
  for (const auto& c : refused) {
    auto resp = net::Fetch(c.req);
    ASSERT_TRUE(resp) << c.name;
    EXPECT_EQ(resp->status, c.status) << c.name << ": " << resp->body;
  }
  EXPECT_TRUE(upstream_.Requests().empty());

  // The agent's turn, as it sends it: its placeholder key and any cookie
  // stay here, and the server's cookies and CORS grants stay there; the
  // server gets this run's key instead.
  UseAPIKey("this-runs-key");
  // An ASSERT leaves the test early, and a destructor runs then too, so this key does not carry
  // over into later tests of the process.
  struct KeyReset {
    ~KeyReset() { UseAPIKey(""); }
  } keyReset;
  auto resp = net::Fetch({.method = "POST", .url = URL(kChat),
                          .headers = {{"Content-Type", "application/json; charset=utf-8"},
                                      {"Authorization", "Bearer agent-placeholder"},
                                      {"Cookie", "session=user"},
                                      {"X-Stainless-Lang", "js"}},
                          .body = turn});
  ASSERT_TRUE(resp);
  EXPECT_EQ(resp->status, 200) << resp->body;
  EXPECT_FALSE(net::FindHeader(resp->headers, "Set-Cookie"));
  EXPECT_FALSE(net::FindHeader(resp->headers, "Access-Control-Allow-Origin"));
  EXPECT_FALSE(net::FindHeader(resp->headers, "Access-Control-Allow-Credentials"));
  // One request in total, so the ten refused above did not reach the upstream even late.
  ASSERT_EQ(upstream_.Requests().size(), 1u);
  const net::Headers sent = upstream_.Requests()[0].headers;
  EXPECT_FALSE(net::FindHeader(sent, "Cookie"));
  EXPECT_EQ(net::FindHeader(sent, "Authorization"), "Bearer this-runs-key");
  EXPECT_EQ(net::FindHeader(sent, "X-Stainless-Lang"), "js");
  // The wizard's probe of the model list from the program's page.
  auto probe = net::Fetch({.url = URL("/api/v1/models"), .headers = {{"Origin", "tnd://app"}}});
  ASSERT_TRUE(probe);
  EXPECT_EQ(probe->status, 200);
}

// A body nested past the bound is refused before any recursive code (the
// rewriting, writing the body back) sees it, and the adapter goes on.
TEST_F(AdapterTest, DeeplyNestedBodiesAreRefusedAndTheNextRequestIsAnswered) {
  upstream_.SetScript({.headers = {{"Content-Type", "application/json"}}, .chunks = {"{}"}});
  const struct {
    std::size_t depth;
    int status;
  } cases[] = {{10, 200}, {1000, 400}, {1000000, 400}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.depth);
    // The arrays sit inside the outer object, so depth 10 makes 11 levels, well below the bound of
    // 256, while 1000 and 1000000 are far above it. The largest would exhaust the stack of code
    // that recurses once per level.
    const std::string body = R"({"store":true,"messages":[{"role":"user","content":"hi"}],"x":)" +
                             std::string(c.depth, '[') + std::string(c.depth, ']') + "}";
    auto resp = Post(kChat, body);
    ASSERT_TRUE(resp) << resp.error().Message();
    EXPECT_EQ(resp->status, c.status) << resp->body.substr(0, 200);
    if (c.status == 400) {
      EXPECT_EQ(resp->body, "adapter: the body nests deeper than 256 levels\n");
    }
  }
  EXPECT_EQ(upstream_.Requests().size(), 1u) << "only the shallow body went upstream";
  auto next = Post(kChat, R"({"messages":[{"role":"user","content":"hi"}]})");
  ASSERT_TRUE(next);
  EXPECT_EQ(next->status, 200);
}

// Outside input never makes the log long: a path is cut in its line, and
// a flood of refused requests is counted rather than logged line by line.
TEST_F(AdapterTest, RefusalsKeepTheLogSmall) {
  upstream_.SetScript({.headers = {{"Content-Type", "application/json"}}, .chunks = {"{}"}});
  // 1048576 - 4096 = 1044480 characters of path. The request is answered normally, and yet each of
  // its log lines must stay under 1024 bytes.
  auto longPath = net::Fetch({.url = URL("/api/v1/models/" + std::string((1 << 20) - 4096, 'p'))});
  ASSERT_TRUE(longPath) << longPath.error().Message();
  EXPECT_EQ(longPath->status, 200);
  const auto lines = Lines(1);
  ASSERT_FALSE(lines.empty());
  for (const auto& line : lines) EXPECT_LT(line.size(), 1024u) << line.substr(0, 300);

  const auto logged = [&] {
    std::size_t bytes = 0;
    for (const auto& line : log_.Messages()) bytes += line.size();
    return bytes;
  };
  // An ASSERT inside a lambda returns only from the lambda, so each call is wrapped in
  // ASSERT_NO_FATAL_FAILURE to end the test as well.
  const auto refuse = [&] {
    auto refused = net::Fetch({.method = "POST", .url = URL(kChat), .headers = {{"Content-Type", "text/plain"}},
                               .body = "x"});
    ASSERT_TRUE(refused) << refused.error().Message();
    ASSERT_EQ(refused->status, 415);
  };
  // The throttle's window is a second: one refusal after it logs what an
  // earlier test left counted, and the lines from here on count ours.
  std::this_thread::sleep_for(1100ms);
  ASSERT_NO_FATAL_FAILURE(refuse());
  // Both marks are taken after the clearing refusal above, so its line, with whatever count it
  // carries, is left out of the sums below.
  const std::size_t before = logged();
  const std::size_t firstLine = log_.Messages().size();
  constexpr int kFlood = 10000;
  for (int i = 0; i < kFlood; ++i) ASSERT_NO_FATAL_FAILURE(refuse());
  // 102400 bytes for 10000 refusals is about 10 bytes each, while the fixed start of a refusal
  // line alone has 55. One line per refusal would come to at least 550000 bytes.
  EXPECT_LT(logged() - before, 100u * 1024);
  // One more after the window: its line carries the count of the rest.
  std::this_thread::sleep_for(1100ms);
  ASSERT_NO_FATAL_FAILURE(refuse());
  // Every refusal is a line of its own or counted in the next one.
  const auto messages = log_.Messages();
  long accounted = 0;
  for (std::size_t i = firstLine; i < messages.size(); ++i) {
    const std::string& line = messages[i];
    if (!line.starts_with("adapter: POST " + std::string(kChat) + " -> 415 (refused)")) continue;
    ++accounted;
    // The mark ` (and ` is six characters long, so the number starts at `more + 6`, and stol stops
    // at the first character after its digits. A line with ` (and 41` thus stands for 42 refusals:
    // itself and 41 before it.
    if (const auto more = line.find(" (and "); more != std::string::npos) accounted += std::stol(line.substr(more + 6));
  }
  // The flood plus the one refusal after the window. A smaller sum would mean refusals that were
  // neither logged nor counted.
  EXPECT_EQ(accounted, kFlood + 1);
  // The one request is the long path from the beginning of the test.
  EXPECT_EQ(upstream_.Requests().size(), 1u) << "nothing refused went upstream";
}

TEST_F(AdapterTest, NewSessionHookRunsOnFirstTurnsOnly) {
  // Atomic because the hook may run on a thread of the adapter while the test reads the count on
  // its own.
  std::atomic<int> calls{0};
  // SetUp has already started the adapter, so it is stopped while the hook is put in place and
  // then started again. TearDown stops it as usual.
  ASSERT_TRUE(adapter_->Stop());
  adapter_->WithNewSessionHook([&] { ++calls; });
  ASSERT_TRUE(adapter_->Start());
  upstream_.SetScript({.chunks = {"{}"}});
  // Only this post counts: the next one already holds an assistant message, so it is not a first
  // turn, and the last one goes to another route. The statuses are not checked, only that an
  // answer came.
  ASSERT_TRUE(Post(kChat, R"({"messages":[{"role":"user","content":"hi"}]})"));
  ASSERT_TRUE(Post(kChat, R"({"messages":[{"role":"user"},{"role":"assistant"}]})"));
  ASSERT_TRUE(Post("/api/v1/models", R"({"messages":[{"role":"user"}]})"));
  EXPECT_EQ(calls, 1);
}

// The dump happens once per process: this is the only test that asks for it.
TEST_F(AdapterTest, DumpsTheFirstToolsBodyOnce) {
  testsupport::TempDir dir;
  const std::string path = dir.Join("dump.json");
  // The spaces around the path must be trimmed, or the file would not turn up under `path`.
  env_.Set("NIMBO_DUMP_BODY", " " + path + " ");
  upstream_.SetScript({.chunks = {"{}"}});
  // A chat body without tools neither writes the file nor uses up the single dump.
  ASSERT_TRUE(Post(kChat, R"({"messages":[]})"));
  EXPECT_FALSE(base::Exists(path));
  ASSERT_TRUE(Post(kChat, R"({"tools":[{"function":{"name":"first"}}]})"));
  // This body has tools too but must not overwrite the file, which is still expected to hold
  // `first`.
  ASSERT_TRUE(Post(kChat, R"({"tools":[{"function":{"name":"second"}}]})"));
  const std::string dumped = testsupport::ReadFileOrDie(path);
  EXPECT_THAT(dumped, HasSubstr("first"));
  // Three requests were sent, hence 3. The size in the line is compared with that of the file, so
  // the file holds as many bytes as the log reports.
  EXPECT_THAT(Lines(3), Contains(fmt::format("adapter: dumped full chat body ({}B) to {}",
                                            dumped.size(), path)));
}

}  // namespace
}  // namespace lemonade
