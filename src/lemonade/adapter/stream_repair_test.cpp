/*
 * Checks reassembly, chunk decoding, argument merging, the buffered repair path and the log
 * summary on literal SSE bodies. event wraps a JSON text as one data event, and structuredReadTurn
 * builds the streamed call that several tests share. The stream tests feed a StringBody through
 * normalizeCompletionStream and compare what CollectingWriter and the tee received. Expected
 * streams are mostly exact strings, so a change to key order, ids or the opening comment shows up
 * here.
 */
#include "lemonade/adapter/stream_repair.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/http_doubles.h"

#include "lemonade/adapter/json_access.h"
#include "lemonade/adapter/parse_error.h"
#include "testing/support.h"

namespace lemonade {
namespace {

using testsupport::CollectingWriter;
using testsupport::StringBody;

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

std::string event(const std::string& json) { return "data: " + json + "\n\n"; }

// Five delta events of one structured call to "read", arguments in pieces.
std::string structuredReadTurn() {
  // The first event alone carries the id and name; the later ones hold only index 0 and a piece of
  // the arguments, so they can be joined by index alone.
  std::string s = event(R"({"choices":[{"delta":{"role":"assistant","tool_calls":[{"index":0,"id":"call_1","type":"function","function":{"name":"read","arguments":"{\"pa"}}]}}]})");
  // The pieces are pasted between JSON quotes, hence the kept backslashes. The cuts fall inside
  // words, and the five pieces decode and join to {"path": "notes.md"}.
  for (const char* piece : {R"(th\":)", R"( \"no)", R"(tes.)", R"(md\"})"}) {
    s += event(std::string(R"({"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"arguments":")") +
               piece + R"("}}]}}]})");
  }
  return s + "data: [DONE]\n\n";
}

// The only tool offered in these tests, so a call to any other name counts as not offered.
const ToolNameSet kRead{"read"};

TEST(ReassembleTest, JoinsStreamedArgumentPieces) {
  const Reassembled r = reassemble(structuredReadTurn());
  ASSERT_EQ(r.calls.size(), 1u);
  EXPECT_EQ(r.calls[0].ID, "call_1");
  EXPECT_EQ(r.calls[0].Function.Name, "read");
  // The merged arguments are still a JSON string literal, quotes and escapes included;
  // buildToolCallSSE decodes them later.
  EXPECT_EQ(r.calls[0].Function.Arguments, R"("{\"path\": \"notes.md\"}")");
  EXPECT_FALSE(r.calls[0].Index);
}

// Index 1 arrives before index 0, and the last call has no index. The expected order b, a, c shows
// first appearance among indexed calls, then the rest.
TEST(ReassembleTest, IndexOrderFragmentsAndForms) {
  const std::string s =
      event(R"({"choices":[{"delta":{"tool_calls":[{"index":1,"function":{"name":"b","arguments":{"x":1}}}]}}]})") +
      event(R"({"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"name":"a","arguments":"{\"k\":"}}]}}]})") +
      event(R"({"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"arguments":{"v":2}}}]}}]})") +
      event(R"({"choices":[{"delta":{"tool_calls":[{"function":{"name":"c","arguments":"{}"}}]}}]})");
  const Reassembled r = reassemble(s);
  ASSERT_EQ(r.calls.size(), 3u);
  EXPECT_EQ(r.calls[0].Function.Name, "b");
  EXPECT_EQ(r.calls[0].Function.Arguments, R"({"x":1})");  // one object fragment stays as is
  EXPECT_EQ(r.calls[1].Function.Name, "a");
  // A string piece followed by an object piece: the text {"k": is joined with the raw {"v":2}. The
  // missing closing brace stays missing, as merging does not complete the JSON.
  EXPECT_EQ(r.calls[1].Function.Arguments, R"("{\"k\":{\"v\":2}")");
  EXPECT_EQ(r.calls[2].Function.Name, "c");
}

TEST(ReassembleTest, LinesOfEveryShapeAndSingleAnswers) {
  // Mixes CRLF and LF endings, a comment, an event line, and "data:" with and without a space. The
  // last two payloads have no usable choice and must not disturb the joined text.
  const std::string s = ": comment\r\nevent: delta\r\ndata:{\"choices\":[{\"delta\":{\"content\":\"He\"}}]}\r\n\r\n"
                        "data: {\"choices\":[{\"delta\":{\"reasoning_content\":\"think\",\"content\":\"llo\"}}]}\n"
                        "data: {\"choices\":\"broken\"}\n"
                        "data: {\"choices\":[]}\n";
  const Reassembled r = reassemble(s);
  EXPECT_EQ(r.content, "Hello");
  EXPECT_EQ(r.reasoning, "think");
  // The leading spaces matter: the body is trimmed before the test for an opening brace, so this
  // still reads as a single JSON answer.
  const Reassembled single = reassemble(
      R"(  {"choices":[{"message":{"role":"assistant","content":"hi","tool_calls":[{"id":"x","function":{"name":"read","arguments":"{}"}}]}}]})");
  EXPECT_EQ(single.content, "hi");
  ASSERT_EQ(single.calls.size(), 1u);
  EXPECT_EQ(single.calls[0].ID, "x");
}

// A chunk reads as a typed decode of the whole chunk would: names in any
// letter case, the last of a repeated name, every choice checked, the
// whole payload valid JSON.
TEST(FirstChoiceTextTest, ReadsAChunkAsATypedDecodeWould) {
  // Rows with a text come first, then the refused ones. Two pairs are easy to misread: a byte \xff
  // in a name is accepted inside the skipped "z" value but refused inside "delta", and a null
  // first choice gives an empty text, whereas an empty array gives nullopt.
  const struct {
    std::string payload;
    std::optional<std::string> text;
  } cases[] = {
      {R"({"choices":[{"delta":{"content":"a"}}]})", "a"},
      {R"( { "choices" : [ { "delta" : { "content" : "a" } } ] } )", "a"},
      {R"({"Choices":[{"Delta":{"Content":"a","REASONING_CONTENT":"r"}}]})", "ar"},
      {R"({"choices":[{"delta":{"con\u0074ent":"a"}}]})", "a"},
      {R"({"choices":[{"delta":{"content":"d","reasoning_content":"r"},"message":{"content":"m","reasoning_content":"s"}}]})",
       "dmrs"},
      {R"({"choices":[{"delta":null,"message":{"content":"m"}}]})", "m"},
      {R"({"choices":[null,{"delta":{"content":"a"}}]})", ""},
      {R"({"choices":[{"delta":{"content":"\u00e9\n\"q\""}}]})", "\xc3\xa9\n\"q\""},
      {R"({"choices":5,"choices":[{"delta":{"content":1,"content":"b"}}]})", "b"},
      {R"({"choices":[{"delta":{"content":"a","content":null}}]})", ""},
      {R"({"choices":[{"delta":{"tool_calls":null,"content":"a"}}]})", "a"},
      {"{\"choices\":[{\"delta\":{\"content\":\"a\"}}],\"z\":{\"k\xff\":1}}", "a"},
      {R"({"choices":[{"delta":{"content":1}}]})", std::nullopt},
      {R"({"choices":[{"delta":{"content":"a"}},{"delta":{"content":2}}]})", std::nullopt},
      {R"({"choices":[{"delta":{"content":"a"}},7]})", std::nullopt},
      {R"({"choices":[{"delta":"x"}]})", std::nullopt},
      {R"({"choices":[{"delta":{"tool_calls":5}}]})", std::nullopt},
      {R"({"choices":[{"delta":{"tool_calls":[null,{"id":1}]}}]})", std::nullopt},
      {R"({"choices":[{"delta":{"content":"a"}}],"x":[1,}})", std::nullopt},
      {R"({"choices":[{"delta":{"content":"a"}}]} x)", std::nullopt},
      {"{\"choices\":[{\"delta\":{\"c\xffx\":1,\"content\":\"a\"}}]}", std::nullopt},
      {"{\"choices\":[{\"delta\":{\"content\":\"a\xff\"}}]}", std::nullopt},
      {R"({"x":1})", std::nullopt},
      {R"({"choices":[]})", std::nullopt},
      {R"({"choices":null})", std::nullopt},
      {R"([{"choices":[]}])", std::nullopt},
      {R"({"choices":[{"delta":{"content":"a"}}])", std::nullopt},
  };
  for (const auto& c : cases) {
    // The payload is added to the failure message because the rows have no names.
    EXPECT_EQ(firstChoiceText(c.payload), c.text) << c.payload;
  }
  // The null entry comes first in the array but has no index, so it ends up as an empty second
  // call behind "read".
  const Reassembled r =
      reassemble(event(R"({"choices":[{"delta":{"tool_calls":[null,{"index":0,"function":{"name":"read"}}]}}]})"));
  ASSERT_EQ(r.calls.size(), 2u);
  EXPECT_EQ(r.calls[0].Function.Name, "read");  // indexed calls first
}

// Covers no fragments, a lone object kept as it is, two strings joined into one, and a lone string
// that survives being decoded and encoded again.
TEST(MergeArgFragmentsTest, Table) {
  EXPECT_EQ(mergeArgFragments({}), "");
  EXPECT_EQ(mergeArgFragments({R"({"a":1})"}), R"({"a":1})");
  EXPECT_EQ(mergeArgFragments({R"("{\"a\":")", R"("1}")"}), R"("{\"a\":1}")");
  EXPECT_EQ(mergeArgFragments({R"("x")"}), R"("x")");
}

TEST(NormalizeCompletionStreamTest, CleanTurnIsRelayedAfterTheComment) {
  StringBody body(structuredReadTurn());
  CollectingWriter w;
  respTee tee(1 << 20);
  // False means the body was relayed as it came, even though the comment line was written ahead of
  // it.
  EXPECT_FALSE(normalizeCompletionStream(w, body, tee, kRead, "Qwen3.5-9B-GGUF", base::Logger::Discard()));
  EXPECT_EQ(w.out, ": nimbo buffering tool turn — please wait\n\n" + structuredReadTurn());
  // The tee must not contain the comment line, or the logged answer would differ from what
  // upstream sent.
  EXPECT_EQ(tee.buf(), structuredReadTurn());
}

TEST(NormalizeCompletionStreamTest, TaggedCallInContentBecomesAStructuredCall) {
  // The call stands as tagged text within content, with no tool_calls member, so only the
  // normalizer can find it.
  const std::string s =
      event(R"({"choices":[{"delta":{"content":"Let me look. <tool_call>{\"name\":\"read\",\"arguments\":{\"path\":\"a.md\"}}</tool_call>"}}]})") +
      "data: [DONE]\n\n";
  StringBody body(s);
  CollectingWriter w;
  respTee tee(1 << 20);
  testsupport::LogCapture log;
  // The empty model name tests the fallback: the stream says "lemonade" while the log line shows
  // the name as it was given.
  EXPECT_TRUE(normalizeCompletionStream(w, body, tee, kRead, "", base::ProcessLogger()));
  EXPECT_THAT(log.Messages(),
              ElementsAre("adapter: tool-call normalizer repaired turn model= (args=0 inline=1 "
                          "reasoning=0 hallucinated=0 kept=1) -> clean SSE"));
  const std::string expected_prefix = ": nimbo buffering tool turn — please wait\n\n";
  ASSERT_THAT(w.out, StartsWith(expected_prefix));
  const std::string stream = w.out.substr(expected_prefix.size());
  // Keys are expected in alphabetical order because nlohmann::json keeps objects sorted by
  // default. The tagged call had no id, so it gets call_nimbo_0, and the text before the tag stays
  // as content without its trailing space.
  EXPECT_EQ(stream,
            event(R"({"choices":[{"delta":{"content":"Let me look.","role":"assistant","tool_calls":[{"function":{"arguments":"{\"path\":\"a.md\"}","name":"read"},"id":"call_nimbo_0","index":0,"type":"function"}]},"finish_reason":null,"index":0}],"id":"chatcmpl-nimbo-norm","model":"lemonade","object":"chat.completion.chunk"})") +
                event(R"({"choices":[{"delta":{},"finish_reason":"tool_calls","index":0}],"id":"chatcmpl-nimbo-norm","model":"lemonade","object":"chat.completion.chunk"})") +
                "data: [DONE]\n\n");
}

TEST(NormalizeCompletionStreamTest, UnofferedToolIsDroppedOrGracefulAfterParseError) {
  // Both blocks use this same call to a tool that is not offered; only what follows it in the body
  // decides between dropping the call and sending the retry tail.
  const std::string call =
      event(R"({"choices":[{"delta":{"content":"ok <tool_call>{\"name\":\"browse\",\"arguments\":{}}</tool_call>"}}]})");
  {
    StringBody body(call + "data: [DONE]\n\n");
    CollectingWriter w;
    respTee tee(1 << 20);
    EXPECT_TRUE(normalizeCompletionStream(w, body, tee, kRead, "m", base::Logger::Discard()));
    // With its only call dropped the turn has none left, so the finish reason is "stop" and the
    // remaining text is still delivered.
    EXPECT_THAT(w.out, HasSubstr(R"("finish_reason":"stop")"));
    EXPECT_THAT(w.out, HasSubstr(R"({"content":"ok","role":"assistant"})"));
    EXPECT_THAT(w.out, ::testing::Not(HasSubstr("tool_calls")));
  }
  {
    // The error event has no choices, so reassembly passes over it; it is found by searching the
    // raw body. No call was kept, so the retry tail replaces the whole turn, including the text
    // "ok".
    StringBody body(call + event(R"({"error":{"message":"Failed to parse input at pos 4"}})"));
    CollectingWriter w;
    respTee tee(1 << 20);
    EXPECT_TRUE(normalizeCompletionStream(w, body, tee, kRead, "m", base::Logger::Discard()));
    EXPECT_THAT(w.out, HasSubstr(std::string(kRecoveryMessage)));
    // This upstream body has no [DONE] of its own, so the one expected here comes from the retry
    // tail.
    EXPECT_TRUE(w.out.ends_with("data: [DONE]\n\n"));
    EXPECT_THAT(w.out, ::testing::Not(HasSubstr("browse")));
  }
}

TEST(SSEHelpersTest, ParseDataAndMarkers) {
  // The trailing \r is what remains of a CRLF line once it has been split at the newline.
  EXPECT_EQ(parseSSEData("data: {\"a\":1}\r"), std::optional<std::string_view>("{\"a\":1}"));
  EXPECT_EQ(parseSSEData("data:x"), std::optional<std::string_view>("x"));
  EXPECT_EQ(parseSSEData("data: [DONE]"), std::nullopt);
  EXPECT_EQ(parseSSEData("data:"), std::nullopt);
  EXPECT_EQ(parseSSEData(": comment"), std::nullopt);
  // "<function=" comes earlier in the marker list and is found at 20, but "```tool_call" at 5
  // stands first in the text and wins.
  EXPECT_EQ(indexToolCallMarker("text ```tool_call x <function=a"), 5);
  EXPECT_EQ(indexToolCallMarker("plain"), -1);
  // Position 0 is a match, so a caller has to compare with -1 rather than test for zero.
  EXPECT_EQ(indexToolCallMarker("<|python_tag|>"), 0);
}

TEST(DecodedSummaryTest, SummaryLine) {
  // This tee keeps 40 bytes, fewer than the event written below, so its copy ends in the middle of
  // the JSON.
  respTee tee(40);
  EXPECT_EQ(decodedSummary(tee), "");
  tee.Write(event(R"({"choices":[{"delta":{"content":"hi \"x\""}}]})"));
  EXPECT_EQ(decodedSummary(tee), "");  // cut inside the JSON: nothing decodes
  respTee whole(1 << 20);
  whole.Write(event(R"({"choices":[{"delta":{"content":"hi \"x\"","tool_calls":[{"index":0,"function":{"name":"read"}}]}}]})"));
  // The size is that of the decoded text: hi "x" is 6 bytes, and the backslashes appear only
  // through quoting.
  EXPECT_EQ(decodedSummary(whole), R"(reasoning(0B)="" tool_calls=[read] content(6B)="hi \"x\"")");
}

// The repair path decodes the whole answer anyway: its summary is the one
// a whole tee gives, and a short tee does not cut it.
TEST(DecodedSummaryTest, TheRepairPathsDecodeServesTheLine) {
  StringBody body(structuredReadTurn());
  CollectingWriter w;
  // Too small for even the first event, so a correct summary can only come from `decoded`.
  respTee shortTee(40);
  Reassembled decoded;
  normalizeCompletionStream(w, body, shortTee, kRead, "m", base::Logger::Discard(), &decoded);
  respTee whole(1 << 20);
  whole.Write(structuredReadTurn());
  ASSERT_NE(decodedSummary(whole), "");
  // Equal strings also show that the truncation note is left out when the caller supplies the
  // decode, although this tee was cut.
  EXPECT_EQ(decodedSummary(shortTee, &decoded), decodedSummary(whole));
  // The same tee without the caller's decode has no complete event, so the summary is empty.
  EXPECT_EQ(decodedSummary(shortTee), "");
}

}  // namespace
}  // namespace lemonade
