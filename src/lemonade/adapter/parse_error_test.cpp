/*
 * Checks recovery from tool-parse failures, from the signature test up to the stream relay. The
 * text functions run on literal strings, while the relay and the graceful answer run against
 * in-memory HTTP doubles whose recorded body, headers and writes are then examined. The per-line
 * test acts as the reference for the line finder, so a change to the signature has to hold in
 * both. Each test builds its own input and shares no state with the others.
 */
#include "lemonade/adapter/parse_error.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/http_doubles.h"

#include "lemonade/adapter/json_access.h"

namespace lemonade {
namespace {

using testsupport::CollectingWriter;
using testsupport::StringBody;

// Case does not matter to the signature, but the words "parse error" alone are not enough. The
// line test needs the quoted key and the signature together, so plain model text that mentions the
// failure passes through. In the last case the key and the signature stand on different lines, so
// the stream test must not join them.
TEST(ParseErrorTest, SignatureTests) {
  EXPECT_TRUE(looksLikeToolParseError("Failed to parse input at pos 12"));
  EXPECT_TRUE(looksLikeToolParseError("xx PARSE INPUT AT POS 3"));
  EXPECT_FALSE(looksLikeToolParseError(""));
  EXPECT_FALSE(looksLikeToolParseError("parse error"));
  EXPECT_TRUE(isStreamToolParseErrorLine(R"(data: {"error":{"message":"failed to parse input"}})"));
  EXPECT_FALSE(isStreamToolParseErrorLine("data: the model says failed to parse input"));
  EXPECT_TRUE(streamHasToolParseError("data: a\n\ndata: {\"error\":\"parse input at pos 1\"}\n"));
  EXPECT_FALSE(streamHasToolParseError("data: a\n{\"error\"\nparse input at pos 1\n"));
}

// The finder against the per-line test, over the lines of each text.
TEST(ParseErrorTest, FindsTheFirstMatchingLineAsTheLineTestWould) {
  const std::string bad = R"(data: {"error":{"message":"Failed to parse input at pos 3"}})";
  const std::string quotedOnly = R"(data: {"error":"busy"} failed)";
  const std::vector<std::string> texts = {
      "",
      bad,
      bad + "\n",
      "data: a\n\n" + bad + "\n\ndata: b\n",
      quotedOnly + "\nparse input at pos 1\n" + bad + "\n",  // the signature split over lines
      "data: {error\"x\"} failed to parse input\n",                 // "error" without its first quote
      "\"error\"\n" + bad + "\n" + bad + "\n",
      bad + "\r\n\r\n",
  };
  // The expected offset comes from cutting the text into lines and asking the line test about each
  // one. For "data: a\n\n" followed by the bad line, the cuts fall at 0, 8 and 9, so 9 is
  // expected.
  for (const std::string& text : texts) {
    std::optional<std::size_t> want;
    for (std::size_t at = 0; at < text.size();) {
      const auto lf = text.find('\n', at);
      const std::size_t end = lf == std::string::npos ? text.size() : lf + 1;
      if (isStreamToolParseErrorLine(text.substr(at, end - at))) {
        want = at;
        break;
      }
      at = end;
    }
    const auto got = findToolParseErrorLine(text);
    ASSERT_EQ(got.has_value(), want.has_value()) << text;
    // When neither side found a line there is no view to look into.
    if (!got) continue;
    // Subtracting the pointers works only because the finder returns a view into this very text,
    // not a copy.
    EXPECT_EQ(static_cast<std::size_t>(got->data() - text.data()), *want) << text;
    // One whole line: it ends with its line feed, or where the text ends.
    EXPECT_EQ(got->substr(0, got->size() - 1).find('\n'), std::string_view::npos) << text;
    EXPECT_TRUE(got->ends_with('\n') || got->data() + got->size() == text.data() + text.size()) << text;
  }
}

// The 200-byte limit does not count the ellipsis, which comes on top. Trimming happens before the
// line is cut, so a blank leading line does not yield an empty result.
TEST(ParseErrorTest, FirstLine) {
  EXPECT_EQ(firstLine(std::string(300, 'x')), std::string(200, 'x') + "…");
  EXPECT_EQ(firstLine("  \n short\nsecond"), "short");
  EXPECT_EQ(firstLine(""), "");
}

TEST(ParseErrorTest, RecoveryEventsShape) {
  const auto events = recoveryStreamEvents("");
  for (const auto& e : events) {
    ASSERT_TRUE(e.starts_with("data: ") && e.ends_with("\n\n")) << e;
  }
  // Six characters skip "data: ", and the JSON parser accepts the two trailing line feeds as white
  // space.
  const Json first = Json::parse(events[0].substr(6));
  const Json second = Json::parse(events[1].substr(6));
  EXPECT_EQ(first["model"], "lemonade");
  EXPECT_EQ(first["choices"][0]["delta"]["content"], kRecoveryMessage);
  EXPECT_EQ(first["choices"][0]["delta"]["role"], "assistant");
  EXPECT_TRUE(first["choices"][0]["finish_reason"].is_null());
  EXPECT_EQ(second["choices"][0]["finish_reason"], "stop");
  EXPECT_TRUE(second["choices"][0]["delta"].empty());
  EXPECT_EQ(first["created"], second["created"]);
  // Compact with sorted keys: "choices" comes first.
  EXPECT_TRUE(events[0].starts_with("data: {\"choices\":[{\"delta\":{\"content\":"));
}

TEST(ParseErrorTest, RelayReadsLinesAcrossPiecesAndKeepsTheRest) {
  const std::string error_line = "data: {\"error\":\"Failed to parse input at pos 9\"}\n";
  const std::string stream = "data: 1\n\n" + error_line + "\ndata: [DONE]\n\ntail-without-lf";
  // Pieces of 1 and 3 bytes split every data line, and the largest holds the whole stream, so the
  // result must not depend on where a read ends.
  for (std::size_t piece : {1u, 3u, 64u, 100000u}) {
    StringBody body(stream, piece);
    CollectingWriter client;
    batchWriter w(client);
    respTee tee(1 << 20);
    EXPECT_TRUE(relayCompletionStream(w, body, tee, "m", base::Logger::Discard()));
    const auto events = recoveryStreamEvents("m");
    const std::string all = client.out;
    EXPECT_TRUE(all.starts_with("data: 1\n\n")) << piece;
    EXPECT_EQ(all.find(error_line), std::string::npos) << piece;
    // The last bytes have no line feed and must still reach the client once the upstream ends.
    EXPECT_TRUE(all.ends_with("\ndata: [DONE]\n\ntail-without-lf")) << piece;
    // The tee keeps what the upstream sent, including the error line that the client never gets.
    EXPECT_EQ(tee.buf(), stream) << piece;
  }
}

TEST(ParseErrorTest, GracefulAnswerForms) {
  CollectingWriter streamed;
  writeGracefulRecovery(streamed, true, "qwen");
  EXPECT_EQ(streamed.status, 200);
  EXPECT_EQ(net::FindHeader(streamed.headers, "Content-Type"), "text/event-stream");
  EXPECT_EQ(net::FindHeader(streamed.headers, "Connection"), "keep-alive");
  // Two events and the end marker arrive as three separate writes, in that order.
  ASSERT_EQ(streamed.writes.size(), 3u);
  EXPECT_EQ(streamed.writes[2], "data: [DONE]\n\n");

  CollectingWriter plain;
  writeGracefulRecovery(plain, false, "");
  EXPECT_EQ(net::FindHeader(plain.headers, "Content-Type"), "application/json");
  const Json answer = Json::parse(plain.out);
  EXPECT_EQ(answer["id"], "chatcmpl-nimbo-recover");
  EXPECT_EQ(answer["object"], "chat.completion");
  EXPECT_EQ(answer["model"], "lemonade");
  EXPECT_EQ(answer["usage"], Json::parse(R"({"completion_tokens":0,"prompt_tokens":0,"total_tokens":0})"));
}

}  // namespace
}  // namespace lemonade
