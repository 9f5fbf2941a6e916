/*
 * Checks each rewriting step mostly through its text form, comparing whole output strings where
 * the exact bytes matter and parsed messages where only the content does. Tables carry the input
 * variants, and a fixed three-round conversation serves the history tests. Where a log line is
 * part of the behaviour, the process logger is captured; elsewhere a null logger is passed.
 * Unchanged input is compared as text, because a parsed comparison would miss a needless
 * reserialisation.
 */
#include "lemonade/adapter/rewrite.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/support.h"

namespace lemonade {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Throws on malformed JSON, so a step that emits a broken body fails its test here.
Json parse(const std::string& s) { return Json::parse(s); }

// Expected strings are compact with sorted keys, as the wire form writes them. That is why
// "content" comes before "role" in the results although the input has them the other way round.
TEST(NormalizeChatBodyTest, Table) {
  struct Case {
    std::string name, in, want;
    bool keep_tools = true;
  } cases[] = {
      {"max_completion_tokens moves", R"({"max_completion_tokens":512,"messages":[]})",
       R"({"max_tokens":512,"messages":[]})"},
      {"max_tokens keeps its value", R"({"max_completion_tokens":512,"max_tokens":100})",
       R"({"max_tokens":100})"},
      {"store removed", R"({"store":false,"model":"m"})", R"({"model":"m"})"},
      {"text blocks joined",
       R"({"messages":[{"role":"user","content":[{"type":"text","text":"a"},{"type":"text","text":"b"}]}]})",
       R"({"messages":[{"content":"a\nb","role":"user"}]})"},
      {"empty block list", R"({"messages":[{"role":"user","content":[]}]})",
       R"({"messages":[{"content":"","role":"user"}]})"},
      {"tools dropped when not kept", R"({"tools":[{"type":"function"}],"z":1})", R"({"z":1})",
       false},
      {"escapes and sorted keys", R"({"store":1,"b":"<x>&","a":1.5})",
       R"({"a":1.5,"b":"\u003cx\u003e\u0026"})"},
  };
  for (const auto& c : cases) {
    // The case name is printed on failure, since the bodies alone are hard to tell apart.
    EXPECT_EQ(NormalizeChatBody(c.in, nullptr, c.keep_tools), c.want) << c.name;
  }
}

TEST(NormalizeChatBodyTest, NothingToDoReturnsInputByteForByte) {
  // The first body has irregular spacing that serialising would remove, and its image block keeps
  // the content list from being flattened. The last holds tools, which count as nothing to do
  // while they are kept.
  for (std::string body :
       {std::string(R"({ "model" : "m",   "messages": [{"role":"user","content":[{"type":"image_url"},{"type":"text","text":"x"}]}] })"),
        std::string("not json"), std::string(""), std::string("[1,2]"),
        std::string(R"({"tools":[1]})")}) {
    EXPECT_EQ(NormalizeChatBody(body, nullptr, true), body);
  }
}

TEST(NormalizeChatBodyTest, LogsLengths) {
  testsupport::LogCapture log;
  const std::string in = R"({"store":true})";
  NormalizeChatBody(in, &base::ProcessLogger(), true);
  // The input {"store":true} is 14 bytes, and removing its only member leaves {} with 2.
  EXPECT_THAT(log.Messages(), ElementsAre("lemonade adapter: rewrote body 14B -> 2B"));
}

// Ten messages with three rounds: a1 with real text, b1 and b2 in one turn with blank text, and c1
// with empty text. The "orphan" result has no call id, so it belongs to no round.
std::string rounds3() {
  return R"({"messages":[
    {"role":"system","content":"s"},
    {"role":"user","content":"u"},
    {"role":"assistant","content":"reading","tool_calls":[{"id":"a1","type":"function"}]},
    {"role":"tool","tool_call_id":"a1","content":"r1"},
    {"role":"assistant","content":"  ","tool_calls":[{"id":"b1"},{"id":"b2"}]},
    {"role":"tool","tool_call_id":"b1","content":"r2"},
    {"role":"tool","tool_call_id":"b2","content":"r3"},
    {"role":"tool","content":"orphan"},
    {"role":"assistant","content":"","tool_calls":[{"id":"c1"}]},
    {"role":"tool","tool_call_id":"c1","content":"r4"}]})";
}

TEST(StripOldToolHistoryTest, KeepOneTrimsOlderRounds) {
  testsupport::LogCapture log;
  const std::string out = stripOldToolHistory(rounds3(), 1, &base::ProcessLogger());
  const Json msgs = parse(out)["messages"];
  // Keeping one round makes a and b old. Three results go, the blank b turn goes, and the a turn
  // stays as text: 10 - 3 - 1 = 6.
  ASSERT_EQ(msgs.size(), 6u);
  EXPECT_EQ(msgs[2], parse(R"({"role":"assistant","content":"reading"})"));
  EXPECT_EQ(msgs[3]["content"], "orphan");
  EXPECT_EQ(msgs[4]["tool_calls"][0]["id"], "c1");
  EXPECT_EQ(msgs[5]["tool_call_id"], "c1");
  ASSERT_EQ(log.Messages().size(), 1u);
  EXPECT_THAT(log.Messages()[0],
              ::testing::StartsWith("adapter: stripped old tool history (keep=1 round(s)): "
                                    "removed 3 result msg(s), trimmed 2 old tool-call turn(s), "));
}

TEST(StripOldToolHistoryTest, KeepCounts) {
  const std::string body = rounds3();
  // Keeping as many rounds as exist, or more, must return the very same text, including the line
  // breaks of the literal.
  EXPECT_EQ(stripOldToolHistory(body, 3, nullptr), body);
  EXPECT_EQ(stripOldToolHistory(body, 7, nullptr), body);
  // With nothing kept, all four matched results and the two turns without text go, which leaves 10
  // - 4 - 2 = 4.
  const Json none_kept = parse(stripOldToolHistory(body, 0, nullptr))["messages"];
  ASSERT_EQ(none_kept.size(), 4u);  // system, user, "reading", orphan
  EXPECT_EQ(none_kept[3]["content"], "orphan");
  EXPECT_EQ(stripOldToolHistory(R"({"messages":[]})", 0, nullptr), R"({"messages":[]})");
}

// The cases differ in what follows the anchor: a list and more text, a list ending with or without
// a line feed, nothing at all, or a plain line first. In that last form the later "- z" must
// survive, because only items directly below the anchor belong to the advert.
TEST(StripToolAdvertTest, Table) {
  const std::string anchor(kToolAdvertAnchor);
  const std::string repl(kToolAdvertReplacement);
  struct Case {
    std::string in, want;
    bool replaced;
  } cases[] = {
      {"X\n" + anchor + "\n- read\n- exec\nY", "X\n" + repl + "\nY", true},
      {"X\n" + anchor + "\n- read\n- exec", "X\n" + repl, true},
      {"X\n" + anchor + "\n- read\n- exec\n", "X\n" + repl, true},
      {"X prefix " + anchor, "X prefix " + repl, true},
      {"X\n" + anchor + "\nY\n- z", "X\n" + repl + "\nY\n- z", true},
      {"no anchor here", "no anchor here", false},
  };
  for (const auto& c : cases) {
    auto [text, replaced] = stripToolAdvert(c.in);
    EXPECT_EQ(text, c.want) << c.in;
    EXPECT_EQ(replaced, c.replaced) << c.in;
  }
}

TEST(NeutralizeToolAdvertTest, OnlyFirstSystemMessageAndLogs) {
  // The anchor stands in a user message, in the first system message and in a second one; only the
  // middle one may change.
  const Json body = {{"messages",
                      {{{"role", "user"}, {"content", std::string(kToolAdvertAnchor)}},
                       {{"role", "system"}, {"content", "a\n" + std::string(kToolAdvertAnchor) + "\n- x"}},
                       {{"role", "system"}, {"content", std::string(kToolAdvertAnchor)}}}}};
  testsupport::LogCapture log;
  const Json out = parse(neutralizeToolAdvert(body.dump(), &base::ProcessLogger()));
  EXPECT_EQ(out["messages"][0]["content"], kToolAdvertAnchor);
  EXPECT_EQ(out["messages"][1]["content"], "a\n" + std::string(kToolAdvertReplacement));
  EXPECT_EQ(out["messages"][2]["content"], kToolAdvertAnchor);

  // No tools are offered here, so the missing anchor is worth a warning, yet the body comes back
  // as it was.
  const std::string plain = R"({"messages":[{"role":"system","content":"hello"}]})";
  EXPECT_EQ(neutralizeToolAdvert(plain, &base::ProcessLogger()), plain);
  // Exactly two lines, one from each call, in call order.
  EXPECT_THAT(log.Messages(),
              ElementsAre(::testing::StartsWith("adapter: neutralized OpenClaw tool-advert"),
                          "adapter: tool-advert anchor not found in a no-tools turn (OpenClaw "
                          "template may have changed?)"));
}

// The sizes are in bytes, so in UTF-8 each em dash counts as three. The third hint is checked
// instead at the place where the address is joined in.
TEST(CapabilityHintTest, HintsHaveTheirExactLengths) {
  EXPECT_EQ(CapabilityHintA().size(), 481u);
  EXPECT_EQ(CapabilityHintB().size(), 378u);
  EXPECT_NE(CapabilityHintC().find(" such as https://wttr.in/Taipei?format=j1 (JSON — replace"),
            std::string::npos);
}

TEST(CapabilityHintTest, ChoosesHintByTools) {
  // The user message comes first so that the system message must be found by its role and not by
  // its position.
  auto body = [](const std::string& tools) {
    return R"({"messages":[{"role":"user","content":"u"},{"role":"system","content":"S"}],"tools":)" +
           tools + "}";
  };
  auto tool = [](const std::string& n) {
    return R"({"type":"function","function":{"name":")" + n + R"("}})";
  };
  // web_search alone sets both flags, whereas web_fetch sets only `web`; either one selects the
  // third hint even beside other tools.
  struct Case {
    std::string tools, hint, log;
  } cases[] = {
      {"[]", CapabilityHintA(), "tools=0, web=false, search=false"},
      {"[" + tool("read") + "," + tool("exec") + "]", CapabilityHintB(),
       "tools=2, web=false, search=false"},
      {"[" + tool("web_fetch") + "]", CapabilityHintC(), "tools=1, web=true, search=false"},
      {"[" + tool("web_search") + "," + tool("read") + "]", CapabilityHintC(),
       "tools=2, web=true, search=true"},
  };
  for (const auto& c : cases) {
    // A fresh capture for each case lets the check below demand exactly one line.
    testsupport::LogCapture log;
    const Json out = parse(injectCapabilityHint(body(c.tools), &base::ProcessLogger()));
    EXPECT_EQ(out["messages"][1]["content"], "S\n\n" + c.hint) << c.tools;
    EXPECT_EQ(out["messages"][0]["content"], "u");
    EXPECT_THAT(log.Messages(),
                ElementsAre("adapter: injected capability hint (" + c.log + ")"));
  }
  // Neither a request without a system message nor one whose system content is a list can carry
  // the hint.
  for (std::string unchanged : {std::string(R"({"messages":[{"role":"user","content":"u"}]})"),
                                std::string(R"({"messages":[{"role":"system","content":[1]}]})")}) {
    EXPECT_EQ(injectCapabilityHint(unchanged, nullptr), unchanged);
  }
}

// Besides plain conversations, the table fixes the edge cases: a missing role still allows a first
// turn, capitalised keys are accepted, and an empty list, a number in place of a message or role,
// or an unparsable body gives false.
TEST(SessionTurnTest, FirstTurnDetection) {
  struct Case {
    std::string body;
    bool first;
  } cases[] = {
      {R"({"messages":[{"role":"system","content":"s"},{"role":"user","content":"u"}]})", true},
      {R"({"messages":[{"role":"user"},{"role":"tool"}]})", false},
      {R"({"messages":[{"role":"assistant"}]})", false},
      {R"({"messages":[{"content":"no role"}]})", true},
      {R"({"Messages":[{"Role":"user"}]})", true},
      {R"({"messages":[]})", false},
      {R"({"messages":[1]})", false},
      {R"({"messages":[{"role":5}]})", false},
      {R"({})", false},
      {"", false},
      {"nope", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isFirstSessionTurn(c.body), c.first) << c.body;
}

// The names come back sorted because they are held in a set. An empty name and an entry without
// "function" are skipped, but one string among the tools, or a numeric name, empties the whole
// result.
TEST(RequestToolNamesTest, TypedDecode) {
  EXPECT_THAT(RequestToolNames(
                  R"({"tools":[{"function":{"name":"b"}},{"function":{"name":"a"}},{"function":{"name":""}},{"type":"x"}]})"),
              ElementsAre("a", "b"));
  EXPECT_THAT(RequestToolNames(R"({"tools":[{"function":{"name":"a"}}, "bad"]})"), IsEmpty());
  EXPECT_THAT(RequestToolNames(R"({"tools":[{"function":{"name":5}}]})"), IsEmpty());
  EXPECT_THAT(RequestToolNames("x"), IsEmpty());
  // The lenient form skips malformed entries instead.
  EXPECT_THAT(toolNamesFromObj(parse(R"({"tools":[{"function":{"name":"a"}}, "bad"]})")),
              ElementsAre("a"));
}

// A text block without its "text" member adds an empty string, so the separator remains and the
// result is "a\n". An empty list gives an empty string, which differs from the nullopt of a list
// that cannot be flattened.
TEST(FlattenTextBlocksTest, Table) {
  EXPECT_EQ(flattenTextBlocks(parse(R"([{"type":"text","text":"a"},{"type":"text"}])")),
            std::optional<std::string>("a\n"));
  EXPECT_EQ(flattenTextBlocks(parse(R"([{"type":"text","text":"a"},{"type":"image_url"}])")),
            std::nullopt);
  EXPECT_EQ(flattenTextBlocks(parse(R"(["a"])")), std::nullopt);
  EXPECT_EQ(flattenTextBlocks(parse("[]")), std::optional<std::string>(""));
}

}  // namespace
}  // namespace lemonade
