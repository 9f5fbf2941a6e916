// The one-parse request path against the per-step functions it replaces:
// over generated agent requests (every rewriting step acting or not, odd
// member cases and shapes, any layout) the bytes sent upstream and the
// facts the answer paths read are the same. And the fast parser against
// the document type's own on the texts where JSON readers tend to differ.
#include "lemonade/adapter/chat_request.h"

#include <random>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/json.h"
#include "lemonade/adapter/fast_parse.h"
#include "testing/support.h"

namespace lemonade {
namespace {

// What the adapter did before: each step on the previous step's bytes,
// the facts read from the final bytes.
ChatRequest stepwise(const std::string& body, const ChatRewriteSteps& steps) {
  // Each step reads what the step before it left in out.body, so the order of these lines is part
  // of the expected result: moving one changes the reference that the one-parse path is held to.
  ChatRequest out;
  out.body = NormalizeChatBody(body, nullptr, steps.keepTools);
  if (steps.stripToolHistory) out.body = stripOldToolHistory(out.body, steps.stripKeep, nullptr);
  if (steps.neutralizeToolAdvert) out.body = neutralizeToolAdvert(out.body, nullptr);
  if (steps.capabilityHint) out.body = injectCapabilityHint(out.body, nullptr);
  // Decided by length alone: a step that swaps bytes without changing the size counts as no
  // rewrite, and the one-parse path has to report the same.
  out.rewrote = out.body.size() != body.size();
  out.streamAndModel = RequestStreamAndModel(out.body);
  out.toolNames = RequestToolNames(out.body);
  out.firstTurn = isFirstSessionTurn(out.body);
  return out;
}

// Each choice draws from one engine, so a seed fixes the whole run of requests on a given standard
// library, and a failing case number can be replayed. One more draw anywhere, even an unused one,
// shifts every case after it.
class Generator {
 public:
  explicit Generator(unsigned seed) : rng_(seed) {}

  // The draw is 0 to 99, so 0 percent is never true, 100 is always true, and 10 is true for the
  // ten values 0 to 9.
  bool coin(int percent = 50) { return std::uniform_int_distribution<int>(0, 99)(rng_) < percent; }
  // The upper end is included: upTo(4) has five outcomes, and a loop counting down from it to 0
  // runs one to five times.
  int upTo(int n) { return std::uniform_int_distribution<int>(0, n)(rng_); }
  // `name`, sometimes in another letter case (typed reads fold case).
  std::string key(const std::string& name) {
    if (!coin(10)) return name;
    std::string k = name;
    // Only the first letter changes, "stream" to "Stream". The cast through unsigned char matters
    // because toupper is undefined for negative char values.
    k[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(k[0])));
    return k;
  }
  std::string text() {
    // Mixes text a JSON writer must escape (quote, tab, line feed), characters some writers escape
    // by choice (angle brackets, ampersand, U+2028) and multi-byte UTF-8, so a step that
    // re-encodes differently shows up in the bytes. The index below is drawn from 0 to 9 and must
    // follow the number of words.
    static const std::vector<std::string> words = {"hello", "<b>&</b>", "naïve", "日本語", "line\nbreak",
                                                   "\u2028", "quote\"", "tab\t", "emoji 😀", "  "};
    std::string t;
    for (int i = upTo(4); i >= 0; --i) t += words[static_cast<std::size_t>(upTo(9))] + " ";
    return t;
  }
  Json content() {
    // Draws 3 and 4 both fall to the default, so plain text comes up twice in five; the others are
    // two text parts, an image part before text, and null.
    switch (upTo(4)) {
      case 0: return Json::array({{{"type", "text"}, {"text", text()}}, {{"type", "text"}, {"text", text()}}});
      case 1: return Json::array({{{"type", "image_url"}}, {{"type", "text"}, {"text", text()}}});
      case 2: return nullptr;
      default: return text();
    }
  }
  Json request() {
    Json body = Json::object();
    // One model in ten is a number, and one stream value in ten below is a string, so reads that
    // meet the wrong type are compared too.
    if (coin(80)) body[key("model")] = coin(90) ? Json(coin() ? "Qwen3.5-4B-GGUF" : "Gemma-4-E4B-it-GGUF") : Json(7);
    if (coin(80)) body[key("stream")] = coin(90) ? Json(coin()) : Json("yes");
    if (coin(40)) body["store"] = false;
    if (coin(40)) body["max_completion_tokens"] = upTo(8192);
    if (coin(20)) body["max_tokens"] = 1.5;
    if (coin(60)) {
      Json tools = Json::array();
      for (int i = upTo(4); i >= 0; --i) {
        static const std::vector<std::string> names = {"read", "exec", "web_fetch", "web_search", ""};
        // An entry that is not an object has no name to read; both paths must treat it alike.
        if (coin(5)) {
          tools.push_back(42);
          continue;
        }
        tools.push_back({{"type", "function"}, {key("function"), {{key("name"), names[static_cast<std::size_t>(upTo(4))]}}}});
      }
      body[coin(95) ? "tools" : "Tools"] = tools;
    }
    if (coin(95)) body[key("messages")] = messages();
    return body;
  }
  // Builds an optional system message, then one to seven user turns, each of which may be followed
  // by an assistant message with tool calls and their results, or by a plain assistant answer.
  Json messages() {
    Json msgs = Json::array();
    if (coin(85)) {
      std::string system = "You are a personal assistant. " + text() + "\n";
      if (coin(60)) {
        system += "Pi lists the standard tools above. This runtime enables:\n- read: reads\n- exec: runs\n";
        // Half of these prompts go on with another heading, so the advert block is met both in
        // mid-prompt and as the last thing in it.
        if (coin()) system += "## Workspace\n" + text();
      }
      msgs.push_back({{"role", "system"}, {"content", coin(90) ? Json(system) : content()}});
    }
    // Counts across turns, which keeps ids unique in a request: a first turn with two calls takes
    // call_0 and call_1, and the next one starts at call_2.
    int call = 0;
    for (int turn = upTo(6); turn >= 0; --turn) {
      msgs.push_back({{key("role"), "user"}, {"content", content()}});
      if (coin(10)) msgs.push_back(nullptr);
      if (coin(50)) {
        Json calls = Json::array();
        std::vector<std::string> ids;
        for (int c = upTo(2); c >= 0; --c) {
          ids.push_back("call_" + std::to_string(call++));
          calls.push_back({{"id", ids.back()}, {"type", "function"}, {"function", {{"name", "read"}, {"arguments", "{}"}}}});
        }
        msgs.push_back({{"role", "assistant"}, {"content", coin() ? Json(text()) : Json("  ")}, {"tool_calls", calls}});
        // Every call gets its result under the same id, in call order; the orphan below is the
        // exception, a result with no id at all.
        for (const auto& id : ids) msgs.push_back({{"role", "tool"}, {"tool_call_id", id}, {"content", text()}});
        if (coin(10)) msgs.push_back({{"role", "tool"}, {"content", "orphan"}});
      } else if (coin(50)) {
        msgs.push_back({{"role", "assistant"}, {"content", content()}});
      }
    }
    return msgs;
  }
  // The same document as a peer might lay it out.
  std::string layout(const Json& body) {
    switch (upTo(3)) {
      case 0: return body.dump();
      case 1: return body.dump(2);
      case 2: return " \n" + body.dump(1, '\t') + "\r\n";
      default: return body.dump(-1, ' ', true);
    }
  }

 private:
  std::mt19937 rng_;
};

TEST(ChatRequestTest, OneParseSendsWhatTheStepsDidOneByOne) {
  Generator gen(20261216);
  int acted = 0;
  for (int i = 0; i < 1500; ++i) {
    const std::string body = gen.layout(gen.request());
    // Braced initializers are evaluated left to right, so these draws keep a fixed order, which
    // function arguments would not promise.
    const ChatRewriteSteps steps{.keepTools = gen.coin(80), .stripToolHistory = gen.coin(70),
                                 .stripKeep = gen.upTo(2), .neutralizeToolAdvert = gen.coin(70),
                                 .capabilityHint = gen.coin(70)};
    const ChatRequest want = stepwise(body, steps);
    const ChatRequest got = PrepareChatRequest(body, steps, nullptr);
    // A body mismatch ends the test at once with the input printed; the facts below use EXPECT, so
    // one case can report several of them.
    ASSERT_EQ(got.body, want.body) << "case " << i << ":\n" << body;
    EXPECT_EQ(got.rewrote, want.rewrote) << i;
    EXPECT_EQ(got.streamAndModel.stream, want.streamAndModel.stream) << i;
    EXPECT_EQ(got.streamAndModel.model, want.streamAndModel.model) << i;
    EXPECT_EQ(got.toolNames, want.toolNames) << i;
    EXPECT_EQ(got.firstTurn, want.firstTurn) << i;
    if (got.body != body) ++acted;
  }
  // Guards against an empty success: if nearly all requests passed through untouched, the
  // comparisons above would hold without testing any rewrite. More than a third of the 1500 must
  // change.
  EXPECT_GT(acted, 500) << "the generator should make the steps act often";
}

// The spaced-out object is the telling case: parsing and writing it again would drop its spaces,
// so equality shows that an untouched body is passed on as it came.
TEST(ChatRequestTest, BodiesThatAreNoObjectOrNeedNothingGoOnByteForByte) {
  const ChatRewriteSteps all{.keepTools = true, .stripToolHistory = true, .stripKeep = 1,
                             .neutralizeToolAdvert = true, .capabilityHint = false};
  for (const std::string& body : {std::string(""), std::string("not json"), std::string("[1,2]"),
                                 std::string(R"({ "model" : "m",  "messages" : [ {"role":"user","content":"hi"} ] })"),
                                 std::string("\xEF\xBB\xBF{\"stream\":true}")}) {
    const ChatRequest got = PrepareChatRequest(body, all, nullptr);
    EXPECT_EQ(got.body, body);
    EXPECT_FALSE(got.rewrote);
    // Holds the reference to the same expectation, so the two paths cannot merely agree on a wrong
    // body.
    EXPECT_EQ(got.body, stepwise(body, all).body);
  }
}

TEST(ChatRequestTest, OneLineSaysWhatTheStepsDid) {
  testsupport::LogCapture log;
  const std::string body =
      R"({"store":false,"messages":[{"role":"system","content":"Pi lists the standard tools above. This runtime enables:\n- read: x\n"},{"role":"user","content":"hi"}]})";
  PrepareChatRequest(body, {.neutralizeToolAdvert = true, .capabilityHint = true}, &base::ProcessLogger());
  ASSERT_EQ(log.Messages().size(), 1u);
  const std::string line = log.Messages()[0];
  // Only the start and end of the line are matched, which leaves the size of the rewritten body
  // free to change with the hint's wording.
  EXPECT_THAT(line, ::testing::StartsWith("adapter: rewrote request " + std::to_string(body.size()) + "B -> "));
  EXPECT_THAT(line, ::testing::EndsWith("B: normalized; neutralized OpenClaw tool-advert in system prompt; injected "
                                        "capability hint (tools=0, web=false, search=false)"));
}

TEST(FastParseTest, AgreesWithTheDocumentParser) {
  const std::string deep = std::string(5000, '[') + std::string(5000, ']');
  for (const std::string& text :
       {std::string(""), std::string("{}"), std::string("\xEF\xBB\xBF{}"), std::string(R"({"a":1e400})"),
        std::string(R"({"a":-0})"), std::string(R"({"a":-0.0})"), std::string(R"({"a":18446744073709551616})"),
        std::string(R"({"a":-9223372036854775809})"), std::string(R"({"a":9223372036854775807})"),
        std::string(R"({"a":0.1,"b":5e-324,"c":1.7976931348623157e308,"d":-12})"), std::string(R"({"a":"\udc00"})"),
        std::string(R"({"a":"\ud800"})"), std::string(R"({"\udfff":1})"), std::string(R"({"a":"\ud83d\ude00"})"),
        std::string("{\"a\":\"\\u0000x\"}"), std::string(R"({"a":1,"a":2})"), deep,
        std::string("{\"a\":\"\x01\"}"), std::string("{\"a\":\"\xFF\"}"), std::string("{\"a\":\"\xED\x9F\xBF\"}"),
        std::string(R"({"a":1} x)"), std::string("[1,2,]"), std::string("nul"), std::string("NaN"),
        std::string(" [true, false, null, \"x\"]\t\n"), std::string("01"), std::string(R"({"a":1.0E+2})")}) {
    // The document parser as the program uses it: with the nesting bound.
    const Json want = base::ParseJSONOrDiscarded(text);
    const auto got = ParseJSONFast(text);
    // Whether both parsers accept the text is settled first, since only then are there two
    // documents to compare. The cut to 80 bytes keeps the 10,000-byte nested text out of the
    // failure message.
    ASSERT_EQ(got.has_value(), !want.is_discarded()) << text.substr(0, 80);
    if (got) {
      // Compared as text because == on the documents treats 1 and 1.0 as equal, while dump tells
      // an integer from a floating-point value.
      EXPECT_EQ(got->dump(), want.dump()) << text.substr(0, 80);
    }
  }
  EXPECT_FALSE(ParseJSONFast(deep)) << "5000 levels are past the bound";
  EXPECT_TRUE(ParseJSONFast(std::string(256, '[') + std::string(256, ']')));
}

}  // namespace
}  // namespace lemonade
