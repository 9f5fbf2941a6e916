/*
 * Checks the install self-test from the progress line to the written record. Lines are sorted into
 * phases, the tracker turns them into records with a status, and a failed phase or hop is mapped
 * to an exit code. The probes run against small HTTP servers on loopback, which the tests start
 * themselves, so no model server is needed. Further cases cover picking the answer out of an
 * agent's output and telling a relayed error from a real reply.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/files.h"
#include "ci/phase_tracker.h"
#include "ci/phases.h"
#include "ci/probes.h"
#include "ci/records.h"
#include "net/server.h"
#include "testing/support.h"

namespace ci {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Json = nlohmann::ordered_json;

// Leading blanks are ignored, and a bracketed tag that names no phase gives "" instead of falling
// through to the npm words.
TEST(ClassifyLine, PrefixesThenNpmWordsElseNothing) {
  const struct {
    const char* line;
    const char* phase;
  } cases[] = {
      {"[lemonade-backend] ready.", "lemonade-backend"},
      {"  [lemonade] installed.", "lemonade"},
      {"[git] already on PATH — skipping.", "git"},
      {"[apps-and-features] registered", "apps-and-features"},
      {"[install-ledger] warn: failed to record default model: x", "install-ledger"},
      {"added 312 packages in 41s", "npm-openclaw"},
      {"npm warn deprecated x", "npm-openclaw"},
      {"[node-llama-cpp] prebuilt binary present — ok.", ""},
      {"[prompt-patch] applied", ""},
      {"   ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ClassifyLine(c.line), c.phase) << c.line;
}

// "unknown" and "lifecycle-start" have no code of their own and share 30, while an empty name
// means that nothing failed.
TEST(ExitCodes, NamedPhasesAndHopsElseThirtyEmptyZero) {
  const std::pair<const char*, int> phases[] = {{"git", 20}, {"lemonade", 21}, {"lemonade-backend", 22},
                                                {"npm-openclaw", 23}, {"hardened-config", 24},
                                                {"apps-and-features", 25}, {"install-ledger", 26},
                                                {"unknown", 30}, {"", 0}};
  for (const auto& [name, code] : phases) EXPECT_EQ(ExitCodeForFailedPhase(name), code) << name;
  const std::pair<const char*, int> hops[] = {{"llm-server", 40},         {"adapter-port", 41},
                                              {"gateway-port", 42},       {"adapter-chat-error", 43},
                                              {"adapter-chat-no-sse", 44}, {"openclaw-agent-fail", 45},
                                              {"lifecycle-start", 30},    {"", 0}};
  for (const auto& [name, code] : hops) EXPECT_EQ(SmokeExitCode(name), code) << name;
}

// Flattens records to "git=ok" so that one matcher covers names, statuses and order; durations
// vary from run to run and are left out.
std::vector<std::string> statuses(const std::vector<PhaseRecord>& phases) {
  std::vector<std::string> out;
  for (const auto& p : phases) out.push_back(p.Name + "=" + p.Status);
  return out;
}

TEST(PhaseTracker, AFailedGitInstallSkipsEveryLaterPhase) {
  PhaseTracker t;
  t.onLine("[git] not found on PATH — installing pinned Git for Windows 2.46.0 (silent, cached)…");
  // "install failed:" in the line is what sets the failure. finalize first closes git as "ok" and
  // then puts the failure in that record's place, so git appears once.
  t.onLine("[git] install failed: exit status 1");
  t.finalize();
  EXPECT_EQ(t.failedPhase(), "git");
  EXPECT_THAT(statuses(t.phases()),
              ElementsAre("git=fail", "lemonade=skipped", "lemonade-ctx=skipped", "lemonade-backend=skipped",
                          "npm-openclaw=skipped", "hardened-config=skipped", "apps-and-features=skipped",
                          "install-ledger=skipped"));
  // The error keeps the whole progress line, tag included.
  EXPECT_EQ(t.phases()[0].Error, "[git] install failed: exit status 1");
  EXPECT_EQ(ExitCodeForFailedPhase(t.failedPhase()), 20);
}

TEST(PhaseTracker, AnErrorWithoutALineIsInferredAndReplacesItsSkippedRecord) {
  PhaseTracker t;
  t.onLine("[git] already on PATH — skipping.");
  t.onLine("[lemonade] already installed at x — skipping.");
  t.onLine("[lemonade-backend] ready.");
  t.onLine("added 3 packages in 2s");
  t.finalize();
  // No line contained "install failed:", so the first finalize knows of no failure and lists
  // hardened-config as skipped.
  EXPECT_EQ(t.failedPhase(), "");
  const std::string failed = inferPhaseFromError("WriteConfig: open openclaw.json: permission denied");
  EXPECT_EQ(failed, "hardened-config");
  t.recordFail(failed, "WriteConfig: open openclaw.json: permission denied");
  // The second run swaps that skipped record for the failure and adds nothing twice.
  t.finalize();
  const auto phases = t.phases();
  // lemonade-ctx follows npm-openclaw because skipped phases are appended after those that ran, in
  // their own fixed order.
  EXPECT_THAT(statuses(phases), ElementsAre("git=ok", "lemonade=ok", "lemonade-backend=ok", "npm-openclaw=ok",
                                            "lemonade-ctx=skipped", "hardened-config=fail",
                                            "apps-and-features=skipped", "install-ledger=skipped"));
}

// A phase whose only line is a warning is not reported as passed.
TEST(PhaseTracker, AWarningLineMakesItsPhaseWarn) {
  PhaseTracker t;
  t.onLine("[lemonade-backend] ready.");
  t.onLine("[apps-and-features] warn: failed to register TolvaneNimboDrovet — access denied");
  t.onLine("[install-ledger] warn: failed to record default model: disk full");
  t.finalize();
  // Only these four matter here; the phases without a line are skipped as well.
  EXPECT_THAT(statuses(t.phases()), ::testing::IsSupersetOf({"lemonade-backend=ok", "apps-and-features=warn",
                                                             "install-ledger=warn", "lemonade-ctx=skipped"}));
  // "failed to" within a warning is not "install failed:", so a warning does not fail the run.
  EXPECT_EQ(t.failedPhase(), "");
}

TEST(InferPhaseFromError, FirstMatchWins) {
  EXPECT_EQ(inferPhaseFromError("git install: exit status 1"), "git");
  EXPECT_EQ(inferPhaseFromError("lemonade install: download x"), "lemonade");
  // Contains "lemonade" but not "lemonade install", so it passes the earlier checks and is caught
  // by "backend".
  EXPECT_EQ(inferPhaseFromError("ensure lemonade backend cpu: boom"), "lemonade-backend");
  EXPECT_EQ(inferPhaseFromError("npm install exited 1"), "npm-openclaw");
  EXPECT_EQ(inferPhaseFromError("installer not configured"), "unknown");
}

TEST(Records, KeysInOrderEmptyOnesLeftOutWrittenWhole) {
  testsupport::TempDir dir;
  // The second phase sets no duration and the result names no failure; the checks below expect
  // such keys to be missing, not empty.
  const InstallResult r{.Success = true,
                        .ExitCode = 0,
                        .Phases = {{.Name = "git", .Status = "ok", .DurMs = 12}, {.Name = "lemonade-ctx", .Status = "skipped"}},
                        .StartedAt = std::chrono::system_clock::from_time_t(0),
                        .DurationMs = 34,
                        .Machine = {.Hostname = "box"}};
  // The test does not create the ci folder, so the write has to.
  const std::string path = dir.Join("ci/install-result.json");
  ASSERT_TRUE(WriteInstallResult(path, r));
  const std::string text = base::ReadFile(path).value();
  EXPECT_FALSE(text.ends_with("\n"));
  // No temporary file may stay behind next to the result.
  EXPECT_FALSE(base::Exists(path + ".tmp"));
  const Json doc = Json::parse(text);
  std::vector<std::string> keys;
  // Json is ordered_json in these tests and keeps the order of the file; plain nlohmann::json
  // would sort the keys and hide a change.
  for (const auto& [k, v] : doc.items()) keys.push_back(k);
  EXPECT_THAT(keys, ElementsAre("schema_version", "success", "exit_code", "phases", "started_at", "duration_ms", "machine"));
  EXPECT_EQ(doc["phases"][0], (Json{{"name", "git"}, {"status", "ok"}, {"dur_ms", 12}}));
  EXPECT_EQ(doc["phases"][1], (Json{{"name", "lemonade-ctx"}, {"status", "skipped"}}));
  EXPECT_EQ(doc["machine"]["hostname"], "box");

  const SmokeResult s{.Success = false, .FailedHop = "gateway-port", .ExitCode = 42,
                      .Hops = {{.Name = "port-18789", .Status = "fail", .Detail = "gateway did not start within 90s"}}};
  EXPECT_EQ(ToJSON(s)["failed_hop"], "gateway-port");
  EXPECT_EQ(ToJSON(s)["hops"][0], (Json{{"name", "port-18789"}, {"status", "fail"}, {"detail", "gateway did not start within 90s"}}));
}

// A server of the test's own answering the probes' requests with `answer`.
class FakeUpstream {
 public:
  // Port 0 lets the system choose a free port, which url() and port() read back, so the tests need
  // no fixed number.
  explicit FakeUpstream(std::function<void(net::Request&, net::ResponseWriter&)> answer) {
    server_ = std::move(*net::Server::Listen("127.0.0.1", 0, std::move(answer)));
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(server_->Port()); }
  int port() const { return server_->Port(); }

 private:
  // Owned here, so the server goes away with this object; the closed-port case relies on that.
  std::unique_ptr<net::Server> server_;
};

TEST(Probes, ModelsListAndChatStreamAsTheRigSeesThem) {
  FakeUpstream empty([](net::Request&, net::ResponseWriter& w) {
    net::SetHeader(w.Header(), "Content-Type", "application/json");
    (void)w.Write(R"({"data":[]})");
  });
  // An empty list is a warning and not a failure: the server answered, it just lacks the model.
  const HopRecord none = ProbeLemonadeModelsAt(empty.url(), "Qwen3-4B-GGUF");
  EXPECT_EQ(none.Status, "warn");
  EXPECT_EQ(none.Detail, "0 downloaded; target \"Qwen3-4B-GGUF\" NOT in list");
  // JSON where a stream was asked for.
  const HopRecord chat = ProbeAdapterChatAt(empty.url(), "Qwen3-4B-GGUF", 5);
  EXPECT_EQ(chat.Status, "fail");
  EXPECT_THAT(chat.Detail, StartsWith("non-SSE (content-type=\"application/json\"): {\"data\":[]}"));

  // Declared before the server whose handler writes to it, so it outlives the handler. Each
  // request overwrites it, which leaves the chat request's body for the checks below.
  std::string body;
  FakeUpstream stream([&](net::Request& r, net::ResponseWriter& w) {
    body = r.body;
    if (r.Path() == "/api/v1/models") {
      (void)w.Write(R"({"data":[{"id":"Qwen3-4B-GGUF","downloaded":true},{"id":"B","downloaded":false}]})");
      return;
    }
    net::SetHeader(w.Header(), "Content-Type", "text/event-stream");
    (void)w.Write("data: {\"choices\":[]}\n\n");
  });
  // The second model has "downloaded" set to false, so the count is 1 although two are listed.
  EXPECT_EQ(ProbeLemonadeModelsAt(stream.url(), "Qwen3-4B-GGUF").Detail, "1 downloaded; target \"Qwen3-4B-GGUF\" present");
  const HopRecord streamed = ProbeAdapterChatAt(stream.url(), "Qwen3-4B-GGUF", 5);
  EXPECT_EQ(streamed.Status, "ok");
  EXPECT_EQ(streamed.Detail, "received SSE data chunk");
  const auto sent = nlohmann::json::parse(body);
  EXPECT_EQ(sent["stream"], true);
  EXPECT_EQ(sent["max_completion_tokens"], 30);
  // Seven line breaks mean a body laid out over eight lines, a detail that parsing it would not
  // reveal.
  EXPECT_EQ(std::count(body.begin(), body.end(), '\n'), 7);

  EXPECT_EQ(ProbePortListening("127.0.0.1", stream.port(), std::chrono::milliseconds(500)).Status, "ok");
  int closedPort = 0;
  {
    // The server takes a free port and releases it at the end of the block, which gives a port
    // number with no listener behind it.
    FakeUpstream gone([](net::Request&, net::ResponseWriter&) {});
    closedPort = gone.port();
  }
  const HopRecord closed = ProbePortListening("127.0.0.1", closedPort, std::chrono::milliseconds(500));
  EXPECT_EQ(closed.Status, "fail");
  EXPECT_THAT(closed.Name, StartsWith("port-"));
  // The wording may come from the system, so only its presence is checked.
  EXPECT_FALSE(closed.Detail.empty());
}

TEST(ParseAgentReply, PayloadsFirstAndTheObjectMustRunToTheEnd) {
  // The log line before the object is skipped, and so is the payload with empty text.
  EXPECT_EQ(parseAgentReply("[plugins] loaded\n{\"result\":{\"payloads\":[{\"text\":\"\"},{\"text\":\"pong\"}]}}"), "pong");
  // When both keys are present, "reply" wins over "content".
  EXPECT_EQ(parseAgentReply(R"({"reply":"r","content":"c"})"), "r");
  // The user's message comes last but is not the agent's answer.
  EXPECT_EQ(parseAgentReply(R"({"messages":[{"role":"assistant","content":"a1"},{"role":"user","content":"u"}]})"), "a1");
  // A valid object followed by more text does not count as a reply.
  EXPECT_EQ(parseAgentReply("{\"reply\":\"r\"}\ntrailing log line"), std::nullopt);
  EXPECT_EQ(parseAgentReply("no json here"), std::nullopt);
}

}  // namespace
// A leading 4xx or 5xx status marks an error even on its own, as in "502", but "4040" is a longer
// number and 200 is no failure. The word "error" somewhere in a sentence is not enough either.
TEST(ReplyIsAnError, TheServersErrorsRelayedAsRepliesAreNoAnswer) {
  const std::pair<const char*, bool> cases[] = {
      {"404 model Gemma-4-E2B-it-GGUF is not downloaded", true},
      {"  500 Internal Server Error", true},
      {"502", true},
      {"Error: connect ECONNREFUSED 127.0.0.1:13901", true},
      {R"({"error":{"message":"model not loaded"}})", true},
      {"the model Qwen3 is not downloaded yet", true},
      {"pong", false},
      {"Done: one file written, one deleted.", false},
      {"200 OK", false},
      {"4040 steps", false},
      {"No errors found in your notes.", false},
  };
  for (const auto& [reply, error] : cases) EXPECT_EQ(replyIsAnError(reply), error) << reply;
}

}  // namespace ci
