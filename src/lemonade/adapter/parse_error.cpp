#include "lemonade/adapter/parse_error.h"

#include <chrono>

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
  const std::string lower = base::ToLowerASCII(bytes);
  return lower.find("failed to parse input") != std::string::npos ||
         lower.find("parse input at pos") != std::string::npos;
}

namespace {

// Whether `line` holds "error" in quotes. Searched by its letters: quotes
// are everywhere in an event, so a search that starts at each quote
// costs several times more on the relay's every line.
bool hasQuotedError(std::string_view line) {
  for (auto at = line.find("error\""); at != std::string_view::npos; at = line.find("error\"", at + 1)) {
    if (at > 0 && line[at - 1] == '"') return true;
  }
  return false;
}

}  // namespace

bool isStreamToolParseErrorLine(std::string_view line) {
  return hasQuotedError(line) && looksLikeToolParseError(line);
}

bool streamHasToolParseError(std::string_view bytes) {
  while (!bytes.empty()) {
    const auto lf = bytes.find('\n');
    if (isStreamToolParseErrorLine(bytes.substr(0, lf))) return true;
    if (lf == std::string_view::npos) break;
    bytes.remove_prefix(lf + 1);
  }
  return false;
}

std::string firstLine(std::string_view bytes) {
  std::string_view text = base::TrimSpace(bytes);
  text = text.substr(0, text.find('\n'));
  if (text.size() > 200) return std::string(text.substr(0, 200)) + "…";
  return std::string(text);
}

std::array<std::string, 2> recoveryStreamEvents(std::string_view model) {
  const std::int64_t created = nowSeconds();
  const Json first = chunk(created, model,
                           Json{{"content", kRecoveryMessage}, {"role", "assistant"}}, nullptr);
  const Json second = chunk(created, model, Json::object(), "stop");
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
    w.WriteHeader(200);
    for (const auto& event : recoveryStreamEvents(model)) {
      (void)w.Write(event);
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

bool relayCompletionStream(net::ResponseWriter& w, net::BodyReader& upstream, respTee& tee,
                           std::string_view model, base::Logger& logger) {
  LineReader lines(upstream);
  bool recovered = false;
  for (;;) {
    if (!lines.Ready()) w.Flush();  // all of this read leaves before the next wait
    auto line = lines.Next();
    if (!line) {
      base::Logf("lemonade adapter: read response: {}", line.error());
      return recovered;
    }
    if (!*line) return recovered;
    const std::string& text = **line;
    if (text.empty()) continue;
    tee.Write(text);
    if (!recovered && isStreamToolParseErrorLine(text)) {
      logger.Printf("adapter: recovered in-stream tool-parse error -> graceful content: {}",
                    firstLine(text));
      for (const auto& event : recoveryStreamEvents(model)) (void)w.Write(event);
      recovered = true;
      continue;
    }
    (void)w.Write(text);
  }
}

}  // namespace lemonade
