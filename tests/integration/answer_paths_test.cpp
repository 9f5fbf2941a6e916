// Every answer path of the adapter, driven through nimbo-adapter over
// loopback with a scripted upstream, as the agent would meet them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "adapter_process.h"
#include "lemonade/adapter/guidance.h"
#include "lemonade/adapter/parse_error.h"
#include "net/client.h"
#include "testing/scripted_upstream.h"

namespace {

using Json = nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Posts chat requests to a running adapter whose upstream replays scripted chunks, then checks the
// answer that comes back. Each test sets the script before it posts, so the upstream has its
// chunks ready. Requests that offer tools exercise buffering, repair and recovery; those without
// tools exercise the guard that watches streamed text for tool-call markers.
constexpr std::string_view kChat = "/api/v1/chat/completions";

// One server-sent event carrying text as choices[0].delta.content. dump() escapes quotes inside
// the text, and the blank line at the end closes the event.
std::string contentEvent(std::string_view text) {
  return "data: " + Json{{"choices", {{{"delta", {{"content", std::string(text)}}}}}}}.dump() + "\n\n";
}

std::string request(std::string_view model, bool stream, bool tools, std::string_view user = "hi") {
  Json body = {{"model", model},
               {"stream", stream},
               {"messages", {{{"role", "user"}, {"content", std::string(user)}}}}};
  // Without tools the key is left out altogether rather than sent as an empty list.
  if (tools) body["tools"] = {{{"type", "function"}, {"function", {{"name", "read"}}}}};
  return body.dump();
}

class AnswerPathsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_GT(adapter_.Port(), 0) << "nimbo-adapter did not start"; }
  void TearDown() override { EXPECT_EQ(adapter_.Stop(), 0); }

  // A failed fetch is recorded without ending the test; the caller then gets an empty response, so
  // its own expectations fail too.
  net::FullResponse Post(std::string body) {
    auto resp = net::Fetch({.method = "POST", .url = adapter_.URL(kChat),
                             .headers = {{"Content-Type", "application/json"}}, .body = std::move(body)});
    EXPECT_TRUE(resp) << resp.error().Message();
    return resp.value_or(net::FullResponse{});
  }

  // Must stay declared before adapter_, whose initializer needs this server's URL; destruction in
  // reverse order also ends the adapter first.
  testsupport::ScriptedUpstream upstream_;
  testsupport::AdapterProcess adapter_{upstream_.URL()};
};

TEST_F(AnswerPathsTest, RepairedTurn) {
  // The upstream sends the call as plain text inside a content delta; the client must receive it
  // as a structured call.
  upstream_.SetScript({.chunks = {contentEvent("<tool_call>{\"name\":\"read\",\"arguments\":{\"path\":\"a\"}}</tool_call>"),
                                  "data: [DONE]\n\n"}});
  const auto resp = Post(request("Qwen3.5-9B-GGUF", true, true));
  EXPECT_THAT(resp.body, StartsWith(": nimbo buffering tool turn — please wait\n\n"));
  // The arguments arrive as a string holding JSON, hence the escaped quotes. The match also
  // depends on key order, "arguments" directly before "name".
  EXPECT_THAT(resp.body, HasSubstr(R"("arguments":"{\"path\":\"a\"}","name":"read")"));
  EXPECT_THAT(resp.body, HasSubstr(R"("finish_reason":"tool_calls")"));
}

TEST_F(AnswerPathsTest, UnchangedTurnIsRelayedAfterTheComment) {
  const std::string turn =
      "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"id\":\"c\",\"type\":\"function\",\"function\":{\"name\":\"read\",\"arguments\":\"{}\"}}]}}]}\n\ndata: [DONE]\n\n";
  upstream_.SetScript({.chunks = {turn}});
  const auto resp = Post(request("Qwen3.5-9B-GGUF", true, true));
  // Compares the whole body, so re-serializing the turn, even with equal JSON, would fail here.
  EXPECT_EQ(resp.body, ": nimbo buffering tool turn — please wait\n\n" + turn);
}

TEST_F(AnswerPathsTest, GracefulTailAfterInStreamParseErrorWithoutCall) {
  // The script ends on the error without a [DONE], so the one expected below has to come from the
  // adapter.
  upstream_.SetScript({.chunks = {contentEvent("trying"),
                                  "data: {\"error\":{\"message\":\"Failed to parse input at pos 9\"}}\n\n"}});
  const auto resp = Post(request("Qwen3.5-9B-GGUF", true, true));
  EXPECT_THAT(resp.body, HasSubstr(std::string(lemonade::kRecoveryMessage)));
  EXPECT_TRUE(resp.body.ends_with("data: [DONE]\n\n"));
}

TEST_F(AnswerPathsTest, ServerParseErrorGivesGracefulAnswerInBothForms) {
  // One script serves both requests; the upstream's 500 must reach the client as a 200 in either
  // form.
  upstream_.SetScript({.status = 500, .chunks = {R"({"error":"Failed to parse input at pos 0"})"}});
  const auto streamed = Post(request("Gemma-4-E4B-it-GGUF", true, true));
  EXPECT_EQ(streamed.status, 200);
  EXPECT_EQ(net::FindHeader(streamed.headers, "Content-Type"), "text/event-stream");
  EXPECT_TRUE(streamed.body.ends_with("data: [DONE]\n\n"));
  const auto plain = Post(request("Gemma-4-E4B-it-GGUF", false, true));
  EXPECT_EQ(plain.status, 200);
  EXPECT_EQ(Json::parse(plain.body)["choices"][0]["message"]["content"], lemonade::kRecoveryMessage);
}

TEST_F(AnswerPathsTest, GuardTripsInTheUsersLanguage) {
  // The two Chinese cases ask the same question and differ only in script, so telling zh-Hans from
  // zh-Hant rests on the characters alone.
  struct Case {
    std::string user, lang;
  } cases[] = {{"明日の天気は？", "ja"}, {"내일 날씨 알려줘", "ko"}, {"现在几点", "zh-Hans"},
               {"現在幾點", "zh-Hant"}, {"What's the weather tomorrow?", "en"}};
  upstream_.SetScript({.chunks = {contentEvent("Let me check. "),
                                  contentEvent("<tool_call>{\"name\":\"web_fetch\"}</tool_call>"),
                                  "data: [DONE]\n\n"}});
  for (const auto& c : cases) {
    const auto resp = Post(request("Qwen3.5-9B-GGUF", true, false, c.user));
    EXPECT_THAT(resp.body, StartsWith(contentEvent("Let me check. "))) << c.lang;
    // Dumping the guidance as a JSON string gives the quoted, escaped form it has inside an event.
    EXPECT_THAT(resp.body, HasSubstr(Json(lemonade::toolFreeGuidance(c.lang)).dump())) << c.lang;
    EXPECT_THAT(resp.body, Not(HasSubstr("web_fetch"))) << c.lang;
  }
  EXPECT_THAT(adapter_.Log(), HasSubstr("adapter: tool-free guard tripped (model=Qwen3.5-9B-GGUF, lang=zh-Hant)"));
}

TEST_F(AnswerPathsTest, HeldToolPrefixIsReleasedWhenNoMarkerFollows) {
  // "<tool" could still grow into "<tool_call>", until "box>" rules that out. Both events must
  // then come through separately and unaltered, not merged into one.
  const std::string stream = contentEvent("Use the <tool") + contentEvent("box> element.") +
                             "data: [DONE]\n\n";
  upstream_.SetScript({.chunks = {contentEvent("Use the <tool"), contentEvent("box> element."),
                                  "data: [DONE]\n\n"}});
  const auto resp = Post(request("Gemma-4-E4B-it-GGUF", true, false));
  EXPECT_EQ(resp.body, stream);
}

}  // namespace
