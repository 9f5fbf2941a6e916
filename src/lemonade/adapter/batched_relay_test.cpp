// The answer paths behind the adapter's batching writer, against what they
// sent line by line (the relay's rule written out here; the guard and the
// repair path with the whole answer in one read): for answers of every shape, split into
// two reads at every place and into pieces of many sizes, the bytes the
// client gets are the same. And the relay holds nothing back: when it
// reads again, everything from the earlier reads has reached the client.
#include <regex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lemonade/adapter/parse_error.h"
#include "lemonade/adapter/stream_repair.h"
#include "lemonade/adapter/toolfree_guard.h"
#include "lemonade/adapter/writers.h"
#include "testing/http_doubles.h"

namespace lemonade {
namespace {

using testsupport::CollectingWriter;

std::string contentEvent(const std::string& content) {
  return R"(data: {"choices":[{"delta":{"content":)" + nlohmann::json(content).dump() +
         R"(},"index":0}],"object":"chat.completion.chunk"})" + "\n\n";
}

// Reads `text` as the given pieces (the last one as long as is left);
// before each read it notes what the client has received so far.
class PiecesBody final : public net::BodyReader {
 public:
  PiecesBody(std::string text, std::vector<std::size_t> pieces, const CollectingWriter& client)
      : text_(std::move(text)), pieces_(std::move(pieces)), client_(client) {}
  base::Result<std::size_t> Read(char* buf, std::size_t capacity) override {
    receivedAtRead.push_back(client_.out);
    const std::size_t want = next_ < pieces_.size() ? pieces_[next_++] : text_.size();
    const std::size_t n = std::min({capacity, want, text_.size() - pos_});
    std::copy_n(text_.data() + pos_, n, buf);
    pos_ += n;
    return n;
  }
  std::vector<std::string> receivedAtRead;

 private:
  std::string text_;
  std::vector<std::size_t> pieces_;
  std::size_t next_ = 0;
  std::size_t pos_ = 0;
  const CollectingWriter& client_;
};

std::string withoutTimestamps(const std::string& s) {
  return std::regex_replace(s, std::regex(R"("created":\d+)"), R"("created":0)");
}

enum class Path { kRelay, kGuard, kRepair };
const ToolNameSet kTools = {"read"};

void run(Path path, batchWriter& w, net::BodyReader& body) {
  respTee tee(1 << 16);
  switch (path) {
    case Path::kRelay: relayCompletionStream(w, body, tee, "m", base::Logger::Discard()); break;
    case Path::kGuard: guardToolFreeStream(w, body, tee, "m", R"({"messages":[]})", base::Logger::Discard()); break;
    case Path::kRepair: normalizeCompletionStream(w, body, tee, kTools, "Qwen3.5-9B-GGUF", base::Logger::Discard()); break;
  }
}

// The relay as it worked line by line: each line passes, except the first
// parse-error line, which becomes the recovery events.
std::string relayLineByLine(const std::string& answer) {
  std::string out;
  bool recovered = false;
  for (std::size_t at = 0; at < answer.size();) {
    const auto lf = answer.find('\n', at);
    const std::size_t end = lf == std::string::npos ? answer.size() : lf + 1;
    const std::string line = answer.substr(at, end - at);
    at = end;
    if (!recovered && isStreamToolParseErrorLine(line)) {
      for (const auto& event : recoveryStreamEvents("m")) out += event;
      recovered = true;
      continue;
    }
    out += line;
  }
  return withoutTimestamps(out);
}

std::string reference(Path path, const std::string& answer) {
  if (path == Path::kRelay) return relayLineByLine(answer);
  CollectingWriter client;
  PiecesBody body(answer, {}, client);
  {
    batchWriter w(client);
    run(path, w, body);
    w.Flush();
  }
  return withoutTimestamps(client.out);
}

std::string batched(Path path, const std::string& answer, std::vector<std::size_t> pieces,
                    std::vector<std::string>* receivedAtRead = nullptr) {
  CollectingWriter client;
  PiecesBody body(answer, std::move(pieces), client);
  {
    batchWriter w(client);
    run(path, w, body);
    w.Flush();
  }
  if (receivedAtRead != nullptr) *receivedAtRead = body.receivedAtRead;
  return withoutTimestamps(client.out);
}

std::vector<std::string> answers() {
  std::string plain;
  for (int i = 0; i < 12; ++i) plain += contentEvent("token " + std::to_string(i) + " ");
  plain += "data: [DONE]\n\n";
  const std::string parseError =
      contentEvent("Let me ") + R"(data: {"error":{"message":"Failed to parse input at pos 12"}})" "\n\n" + contentEvent("x") +
      "data: [DONE]\n\n";
  const std::string tagged = contentEvent("Sure. ") + contentEvent("<tool") + contentEvent("_call>{\"name\":\"read\",") +
                             contentEvent("\"arguments\":{\"path\":\"a.md\"}}</tool_call>") + "data: [DONE]\n\n";
  const std::string unended = contentEvent("no final line feed") + "data: [DONE]";
  const std::string twoErrors = contentEvent("a") + R"(data: {"error":"busy"})" "\n" +
                                R"(data: {"error":"Failed to parse input at pos 1"})" "\n\n" +
                                R"(data: {"error":"Failed to parse input at pos 2"})" "\n\n" + contentEvent("b");
  const std::string crlf = "data: {\"choices\":[{\"delta\":{\"content\":\"a\"},\"index\":0}]}\r\n\r\n: keep-alive\r\n\r\n";
  return {plain, parseError, tagged, unended, twoErrors, crlf};
}

TEST(BatchedRelayTest, SameBytesWhereverTheReadsSplitTheAnswer) {
  for (Path path : {Path::kRelay, Path::kGuard, Path::kRepair}) {
    for (const std::string& answer : answers()) {
      const std::string want = reference(path, answer);
      ASSERT_FALSE(want.empty());
      for (std::size_t k = 1; k <= answer.size(); ++k) {  // a read of 0 bytes ends a body
        ASSERT_EQ(batched(path, answer, {k}), want) << "path " << static_cast<int>(path) << " split at " << k;
      }
      for (std::size_t piece : {1u, 2u, 3u, 7u, 16u, 61u}) {
        ASSERT_EQ(batched(path, answer, std::vector<std::size_t>(answer.size() / piece + 1, piece)), want)
            << "path " << static_cast<int>(path) << " pieces of " << piece;
      }
    }
  }
}

TEST(BatchedRelayTest, TheRelaySendsEachReadBeforeItWaitsForTheNext) {
  const std::string answer = answers()[0];
  // Reads of 100 bytes: at every read after the first, the client has all
  // complete lines of the earlier reads.
  std::vector<std::string> received;
  batched(Path::kRelay, answer, std::vector<std::size_t>(answer.size() / 100 + 1, 100), &received);
  ASSERT_GT(received.size(), 5u);
  for (std::size_t read = 1; read < received.size(); ++read) {
    const std::size_t given = std::min(answer.size(), read * 100);
    const std::size_t complete = answer.rfind('\n', given - 1) + 1;
    EXPECT_EQ(received[read], answer.substr(0, complete)) << "before read " << read;
  }
}

TEST(BatchedRelayTest, ManyLinesOfOneReadLeaveInOneWrite) {
  std::string answer;
  for (int i = 0; i < 500; ++i) answer += contentEvent("t");
  CollectingWriter client;
  PiecesBody body(answer, {}, client);
  batchWriter w(client);
  run(Path::kRelay, w, body);
  w.Flush();
  EXPECT_EQ(client.out, answer);
  EXPECT_LE(client.writes.size(), 2u) << "one read, one write (and nothing at the end)";
}

}  // namespace
}  // namespace lemonade
