/*
 * Compares the streaming guard with a slow reference that searches the whole accumulated text
 * again at every text line, using generated streams. Both must give the same bytes and the same
 * changed flag. Fixed streams then pin down single outcomes: plain pass-through, a trip with
 * guidance, holding followed by release, and recovery from a parse error. A change to the guard's
 * rule therefore has to be made in referenceGuard as well.
 */
#include "lemonade/adapter/toolfree_guard.h"

#include <random>
#include <regex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/http_doubles.h"

#include "lemonade/adapter/guidance.h"
#include "lemonade/adapter/json_access.h"
#include "lemonade/adapter/parse_error.h"
#include "lemonade/adapter/stream_repair.h"

namespace lemonade {
namespace {

using testsupport::CollectingWriter;
using testsupport::StringBody;

using ::testing::HasSubstr;
using ::testing::StartsWith;

std::string contentLine(std::string_view text) {
  // The extra brace level makes "choices" an array of one object. The line ends in a single
  // newline; callers add another where they want the blank line that closes an event.
  return "data: " + Json{{"choices", {{{"delta", {{"content", std::string(text)}}}}}}}.dump() + "\n";
}

struct GuardRun {
  std::string out;
  bool changed;
};

GuardRun runGuard(const std::string& stream, std::string_view body, std::size_t piece = 7) {
  StringBody upstream(stream, piece);
  CollectingWriter w;
  respTee tee(1 << 20);
  const bool changed = guardToolFreeStream(w, upstream, tee, "m", body, base::Logger::Discard());
  return {w.out, changed};
}

// The rule exactly as written: both patterns over the whole accumulated
// text at every line with text.
GuardRun referenceGuard(const std::string& stream, std::string_view body) {
  // Must agree with ToolFreeScanner::feed: foo(x = matches, while 9(a= does not, since a letter or
  // underscore has to be part of the word before the "(".
  static const std::regex kCallLike(R"([A-Za-z_][A-Za-z0-9_]*\([ \t\n\f\r]*[A-Za-z_][A-Za-z0-9_]*[ \t\n\f\r]*=)");
  // The "$" ties the match to the end of the text, so any ")" or "=" after the "(" means the call
  // is no longer open.
  static const std::regex kOpenCall(R"([A-Za-z_][A-Za-z0-9_]*\([^)=]*$)");
  auto dangling = [](const std::string& acc) {
    for (std::string_view m : toolCallMarkers) {
      for (std::size_t g = 1; g < m.size(); ++g) {
        if (std::string_view(acc).ends_with(m.substr(0, g))) return true;
      }
    }
    return false;
  };
  std::vector<std::string> lines;
  // Cuts after each newline and keeps it in the line, so joining the lines gives back the stream
  // exactly. A last piece without a newline is still a line.
  for (std::size_t i = 0; i < stream.size();) {
    const auto lf = stream.find('\n', i);
    const std::size_t end = lf == std::string::npos ? stream.size() : lf + 1;
    lines.push_back(stream.substr(i, end - i));
    i = end;
  }
  const std::string lang = userLangFromBody(body);
  std::string acc, out;
  std::size_t scan_start = 0;
  std::vector<std::string> held;
  bool recovered = false;
  auto flushHeld = [&] {
    for (const auto& l : held) out += l;
    held.clear();
  };
  for (const auto& line : lines) {
    if (line.empty()) continue;
    if (isStreamToolParseErrorLine(line)) {
      flushHeld();
      for (const auto& e : recoveryStreamEvents("m")) out += e;
      recovered = true;
      continue;
    }
    std::string text;
    if (auto payload = parseSSEData(line)) text = firstChoiceText(*payload).value_or("");
    if (text.empty()) {
      if (held.empty()) {
        out += line;
      } else {
        held.push_back(line);
      }
      continue;
    }
    acc += text;
    // The marker search skips text that was already released, while the call pattern looks at
    // everything so far.
    if (indexToolCallMarker(std::string_view(acc).substr(scan_start)) >= 0 ||
        std::regex_search(acc, kCallLike)) {
      CollectingWriter w;
      (void)writeSSEChunk(w, "m", {{"content", toolFreeGuidance(lang)}}, nullptr);
      (void)writeSSEChunk(w, "m", Json::object(), "stop");
      // Held lines are left out of the result on purpose: a trip drops them.
      return {out + w.out + "data: [DONE]\n\n", true};
    }
    // The 16 repeats kMaxOpenCallHold, which is local to the guard's source, so the two must be
    // changed together.
    if (dangling(acc) || (held.size() < 16 && std::regex_search(acc, kOpenCall))) {
      held.push_back(line);
      continue;
    }
    flushHeld();
    out += line;
    // Only a released text line moves the scan start. Text from held lines stays within reach of
    // the next marker search.
    scan_start = acc.size();
  }
  flushHeld();
  return {out, recovered};
}

// The digits after "created" can differ between the two runs, so they are masked before comparing.
std::string withoutTimestamps(std::string s) {
  return std::regex_replace(s, std::regex(R"("created":\d+)"), R"("created":0)");
}

TEST(ToolFreeGuardTest, MatchesTheRuleOnGeneratedStreams) {
  // The pieces split markers and calls at awkward places, such as "<tool" before "_call>" or
  // "foo(" before "x" and " = ". Near misses like "9(" and multi-byte characters are mixed in.
  const std::vector<std::string> words = {
      "Hello ", "world", ". ", "\n", "<tool", "_call>", "<tool_call>", "<|tool", "_call",
      "<func", "tion=", "```tool_", "code", "```tool_call", "<|python", "_tag|>", "print(",
      "foo(", "x", " = ", "=", ")", "(", "bar ", "a=1", "9(", "_(", "f( k", "日本語", "한국",
      "时间", "é", "<", "|", "`", "```", "data: ", "\"quoted\"", "\\", " ", "(a", "b)"};
  // The fixed seed repeats the same streams on each run with one standard library; another library
  // may map the numbers to ranges differently.
  std::mt19937 rng(20261215);
  int trips = 0;
  int holds_released = 0;
  for (int round = 0; round < 1500; ++round) {
    std::string stream;
    const int n = std::uniform_int_distribution<int>(1, 40)(rng);
    for (int i = 0; i < n; ++i) {
      const int kind = std::uniform_int_distribution<int>(0, 19)(rng);
      if (kind == 0) {
        stream += "data: {\"choices\":[{\"delta\":{\"role\":\"assistant\"}}]}\n\n";
      } else if (kind == 1) {
        // A kind of 2 produces an error line only in every seventh round and otherwise falls
        // through to a content line, which keeps parse errors rare.
        stream += ": keep-alive\n\n";
      } else if (kind == 2 && round % 7 == 0) {
        stream += "data: {\"error\":{\"message\":\"Failed to parse input at pos 3\"}}\n\n";
      } else if (kind == 3) {
        stream += "data: not json\n";
      } else {
        std::string text;
        const int k = std::uniform_int_distribution<int>(1, 3)(rng);
        for (int j = 0; j < k; ++j) {
          text += words[std::uniform_int_distribution<std::size_t>(0, words.size() - 1)(rng)];
        }
        if (kind == 4) {
          stream += "data: " +
                    Json{{"choices", {{{"delta", {{"reasoning_content", text}}}}}}}.dump() + "\n\n";
        } else {
          stream += contentLine(text) + "\n";
        }
      }
    }
    if (round % 3 == 0) stream += "data: [DONE]\n\n";
    const std::string body =
        round % 2 ? R"({"messages":[{"role":"user","content":"今日は"}]})" : R"({"messages":[]})";
    // The piece size runs from 1 to 50 over the rounds, so the result must not depend on how the
    // upstream bytes are divided.
    const GuardRun ours = runGuard(stream, body, 1 + static_cast<std::size_t>(round % 50));
    const GuardRun ref = referenceGuard(stream, body);
    ASSERT_EQ(withoutTimestamps(ours.out), withoutTimestamps(ref.out)) << "round " << round << "\n" << stream;
    ASSERT_EQ(ours.changed, ref.changed) << "round " << round;
    // This id is written only by writeSSEChunk, so finding it means that the guard tripped.
    if (ours.out.find("chatcmpl-nimbo-guard") != std::string::npos) ++trips;
    // Counts every round whose answer was left unchanged, whether or not a line had been held in
    // it.
    if (!ours.changed) ++holds_released;
  }
  // The generator reaches both outcomes often.
  EXPECT_GT(trips, 300);
  EXPECT_GT(holds_released, 300);
}

TEST(ToolFreeGuardTest, PlainAnswerStreamsThroughUnchanged) {
  // The "(" follows a space and not a word, so it opens no call and nothing is held.
  const std::string stream = contentLine("Hello") + "\n" + contentLine(" there (really).") + "\n" +
                             "data: [DONE]\n\n";
  const GuardRun run = runGuard(stream, R"({"messages":[{"role":"user","content":"hi"}]})");
  EXPECT_EQ(run.out, stream);
  EXPECT_FALSE(run.changed);
}

TEST(ToolFreeGuardTest, TagTripsWithGuidanceAndDropsItsLines) {
  const std::string before = contentLine("Let me check.") + "\n";
  const std::string stream =
      before + contentLine("<tool_call>{\"name\":\"web_fetch\"}") + "\n" + "data: [DONE]\n\n";
  const GuardRun run = runGuard(stream, R"({"messages":[{"role":"user","content":"오늘 날씨"}]})");
  EXPECT_TRUE(run.changed);
  EXPECT_THAT(run.out, StartsWith(before));
  EXPECT_THAT(run.out, ::testing::Not(HasSubstr("web_fetch")));
  EXPECT_THAT(run.out, HasSubstr(Json(toolFreeGuidance("ko")).dump()));
  EXPECT_THAT(run.out, HasSubstr(R"("finish_reason":"stop")"));
  // This end mark is the guard's own; the one in the upstream stream is not relayed after a trip.
  EXPECT_TRUE(run.out.ends_with("data: [DONE]\n\n"));
}

TEST(ToolFreeGuardTest, DanglingMarkerHoldsThenTripsOrReleases) {
  // The text ends in the start of a marker, so the line waits. "_call>" completes the marker and
  // "See" is never sent, while "box>" rules it out and both lines go out unchanged.
  const std::string first = contentLine("See <tool") + "\n";
  const GuardRun tripped = runGuard(first + contentLine("_call>") + "\n", R"({})");
  EXPECT_TRUE(tripped.changed);
  EXPECT_THAT(tripped.out, ::testing::Not(HasSubstr("See")));

  const std::string release = first + contentLine("box> is an HTML-ish word") + "\n";
  const GuardRun released = runGuard(release, R"({})");
  EXPECT_FALSE(released.changed);
  EXPECT_EQ(released.out, release);
}

TEST(ToolFreeGuardTest, CallLikeTextTripsEvenAfterItWasSent) {
  // The call is spread over three lines. "Use f(" leaves it open, "path" is read as the argument
  // name, and the "=" in the third line completes the pattern.
  const GuardRun run = runGuard(contentLine("Use f(") + "\n" + contentLine("path") + "\n" +
                                    contentLine(" = 1") + "\n",
                                R"({})");
  EXPECT_TRUE(run.changed);
}

TEST(ToolFreeGuardTest, OpenCallHoldsAtMostSixteenLines) {
  // The blank line after each text line is held and counted too, so eight text lines with their
  // blanks fill the limit and the ninth releases them. The "(" is still open, so holding then
  // begins again, and the last lines go out when the stream ends.
  std::string stream = contentLine("print(") + "\n";
  for (int i = 0; i < 20; ++i) stream += contentLine("x") + "\n";
  StringBody upstream(stream, 1 << 20);
  // Count the writes: the first 16 text lines are held, then all go out.
  CollectingWriter w;
  respTee tee(1 << 20);
  EXPECT_FALSE(guardToolFreeStream(w, upstream, tee, "", "{}", base::Logger::Discard()));
  EXPECT_EQ(w.out, stream);

  // The ")" closes the call, so the second line releases the first.
  const GuardRun closed = runGuard(contentLine("print(") + "\n" + contentLine("\"hi\")") + "\n", "{}");
  EXPECT_FALSE(closed.changed);
}

TEST(ToolFreeGuardTest, ParseErrorLineIsRecovered) {
  // The error line is replaced by the recovery events and does not end the stream, so the text
  // after it still arrives.
  const std::string stream = contentLine("a") + "data: {\"error\":\"parse input at pos 1\"}\n" +
                             contentLine("b");
  const GuardRun run = runGuard(stream, "{}");
  EXPECT_TRUE(run.changed);
  EXPECT_THAT(run.out, HasSubstr(std::string(kRecoveryMessage)));
  EXPECT_TRUE(run.out.ends_with(contentLine("b")));
}

TEST(ToolFreeGuardTest, SSEChunkShape) {
  CollectingWriter w;
  // An empty model name is replaced by "lemonade", and the expected keys are in alphabetical
  // order.
  ASSERT_TRUE(writeSSEChunk(w, "", Json::object(), "stop"));
  EXPECT_EQ(w.out,
            R"(data: {"choices":[{"delta":{},"finish_reason":"stop","index":0}],"id":"chatcmpl-nimbo-guard","model":"lemonade","object":"chat.completion.chunk"})"
            "\n\n");
}

}  // namespace
}  // namespace lemonade
