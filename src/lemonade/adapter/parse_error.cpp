/*
 * Recognizes a tool-parse failure in an upstream answer by its wording and offers an ordinary
 * assistant message in its place, as two stream events or one JSON body. The relay passes whole
 * lines on as they arrive; at the first such line it sends what came before, then the recovery
 * events, then the rest. writeGracefulRecovery sets status and headers itself, so it belongs where
 * no part of the response has gone out.
 */
#include "lemonade/adapter/parse_error.h"

#include <chrono>
#include <optional>

#include "base/json.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "lemonade/adapter/line_reader.h"

namespace lemonade {
namespace {

using Json = nlohmann::json;

std::string modelOrDefault(std::string_view model) {
  return model.empty() ? "lemonade" : std::string(model);
}

std::int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// `finish` is JSON null on the chunk that carries the text and "stop" on the closing one; the
// member is present in both.
Json chunk(std::int64_t created, std::string_view model, Json delta, Json finish) {
  return Json{{"choices", Json::array({Json{{"delta", std::move(delta)},
                                            {"finish_reason", std::move(finish)},
                                            {"index", 0}}})},
              {"created", created},
              {"id", "chatcmpl-nimbo-recover"},
              {"model", modelOrDefault(model)},
              {"object", "chat.completion.chunk"}};
}

}  // namespace

bool looksLikeToolParseError(std::string_view bytes) {
  if (bytes.empty()) return false;
  // Makes a lower-case copy of all the bytes, so the wording matches in any ASCII case. That cost
  // is why the stream search looks for the quoted word first.
  const std::string lower = base::ToLowerASCII(bytes);
  return lower.find("failed to parse input") != std::string::npos ||
         lower.find("parse input at pos") != std::string::npos;
}

namespace {

// Where the next "error" in quotes (a key or a value) starts at or after
// `from`, or npos. Searched by its letters: quotes are everywhere in an
// event, so a search that starts at each quote costs several times more
// on the relay's every line.
std::size_t findQuotedError(std::string_view s, std::size_t from) {
  for (auto at = base::FindFrom(s, "error\"", from); at != std::string_view::npos;
       at = base::FindFrom(s, "error\"", at + 1)) {
    // In {"error":1} the letters are found at 2 and the quote before them at 1, which is returned.
    // The test for at > 0 keeps the look back inside the text.
    if (at > 0 && s[at - 1] == '"') return at;
  }
  return std::string_view::npos;
}

}  // namespace

bool isStreamToolParseErrorLine(std::string_view line) {
  // Both parts are needed. An answer that merely talks about such an error has its inner quotes
  // escaped, so a backslash stands between the word and its closing quote and the first test does
  // not match there.
  return findQuotedError(line, 0) != std::string_view::npos && looksLikeToolParseError(line);
}

std::optional<std::string_view> findToolParseErrorLine(std::string_view bytes) {
  // Only a line with a quoted "error" can match, so the search jumps from
  // one such place to the next instead of testing every line.
  for (auto at = findQuotedError(bytes, 0); at != std::string_view::npos;) {
    // Looks backwards from the hit for the start of its line: with a line feed at 1 and the hit at
    // 3, the line begins at 2.
    const auto lf = bytes.rfind('\n', at);
    const std::size_t begin = lf == std::string_view::npos ? 0 : lf + 1;
    const auto end = bytes.find('\n', at);
    const std::string_view line =
        bytes.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin);
    // The view returned includes the line feed if there is one, so a caller can cut the whole line
    // out by its size.
    if (looksLikeToolParseError(line)) return bytes.substr(begin, line.size() + (end != std::string_view::npos));
    if (end == std::string_view::npos) break;
    // The line was tested as a whole, so the search goes on behind it and no line is tested twice.
    at = findQuotedError(bytes, end + 1);
  }
  return std::nullopt;
}

bool streamHasToolParseError(std::string_view bytes) {
  return findToolParseErrorLine(bytes).has_value();
}

std::string firstLine(std::string_view bytes) {
  // Trimmed before the cut, or a leading blank line would give an empty result.
  std::string_view text = base::TrimSpace(bytes);
  text = text.substr(0, text.find('\n'));
  if (text.size() > 200) return std::string(text.substr(0, 200)) + "…";
  return std::string(text);
}

std::array<std::string, 2> recoveryStreamEvents(std::string_view model) {
  // Taken once, so both chunks carry the same time as well as the same id, as parts of one
  // completion.
  const std::int64_t created = nowSeconds();
  const Json first = chunk(created, model,
                           Json{{"content", kRecoveryMessage}, {"role", "assistant"}}, nullptr);
  const Json second = chunk(created, model, Json::object(), "stop");
  // The empty line after each data line ends a server-sent event.
  return {"data: " + base::WireJSON(first) + "\n\n", "data: " + base::WireJSON(second) + "\n\n"};
}

std::string recoveryJSON(std::string_view model) {
  const Json answer{
      {"choices",
       Json::array({Json{{"finish_reason", "stop"},
                         {"index", 0},
                         {"message", Json{{"content", kRecoveryMessage}, {"role", "assistant"}}}}})},
      {"created", nowSeconds()},
      {"id", "chatcmpl-nimbo-recover"},
      {"model", modelOrDefault(model)},
      {"object", "chat.completion"},
      {"usage", Json{{"completion_tokens", 0}, {"prompt_tokens", 0}, {"total_tokens", 0}}}};
  return base::WireJSON(answer);
}

void writeGracefulRecovery(net::ResponseWriter& w, bool stream, std::string_view model) {
  if (stream) {
    net::SetHeader(w.Header(), "Content-Type", "text/event-stream");
    net::SetHeader(w.Header(), "Cache-Control", "no-cache");
    net::SetHeader(w.Header(), "Connection", "keep-alive");
    // Status 200, because the client is to see a normal answer, not a failure.
    w.WriteHeader(200);
    for (const auto& event : recoveryStreamEvents(model)) {
      (void)w.Write(event);
      // Flushed per event, so the client need not wait for the whole answer.
      w.Flush();
    }
    (void)w.Write("data: [DONE]\n\n");
    w.Flush();
    return;
  }
  net::SetHeader(w.Header(), "Content-Type", "application/json");
  w.WriteHeader(200);
  (void)w.Write(recoveryJSON(model));
}

bool relayCompletionStream(batchWriter& w, net::BodyReader& upstream, respTee& tee,
                           std::string_view model, base::Logger& logger) {
  LineReader reader(upstream);
  bool recovered = false;
  for (;;) {
    // All whole lines of what has arrived, sent on before the next wait.
    auto lines = reader.Lines();
    if (!lines) {
      base::Logf("lemonade adapter: read response: {}", lines.error());
      return recovered;
    }
    // Two layers: the outer result failed on a read error above, the inner one is empty at the
    // normal end.
    if (!*lines) return recovered;
    std::string_view text = **lines;
    // The tee gets the upstream bytes as they came, error line included and without the recovery
    // events.
    tee.Write(text);
    // Only the first error line is replaced; later ones are passed on, so the client gets one
    // recovery message.
    if (!recovered) {
      if (auto bad = findToolParseErrorLine(text)) {
        // `bad` is a view into `text`, which makes the pointer difference its offset: at 10 with
        // 50 bytes, the rest starts at 60.
        const std::size_t at = static_cast<std::size_t>(bad->data() - text.data());
        (void)w.Write(text.substr(0, at));
        logger.Printf("adapter: recovered in-stream tool-parse error -> graceful content: {}",
                      firstLine(*bad));
        for (const auto& event : recoveryStreamEvents(model)) (void)w.Write(event);
        recovered = true;
        text.remove_prefix(at + bad->size());
      }
    }
    // Has to happen before the next Lines call, which invalidates the view.
    w.Send(text);
  }
}

}  // namespace lemonade
