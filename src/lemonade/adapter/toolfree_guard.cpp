/*
 * Relays a streamed answer line by line and replaces the rest of it with guidance once its text
 * looks like a tool call. The guard loop takes the text out of each line, feeds it to the scanner,
 * and then sends the line, holds it or trips. Held lines leave in their original order before any
 * later line, and are dropped on a trip. The scanner keeps a short tail and a few flags instead of
 * the whole answer, and must be told through MarkReleased when a text line has gone out.
 */
#include "lemonade/adapter/toolfree_guard.h"

#include <vector>

#include "base/json.h"
#include "lemonade/adapter/guidance.h"
#include "lemonade/adapter/line_reader.h"
#include "lemonade/adapter/parse_error.h"
#include "lemonade/adapter/stream_repair.h"

namespace lemonade {
namespace {

// Limits how long an open "(" alone can delay the answer; a dangling marker start is held
// regardless of this number.
constexpr std::size_t kMaxOpenCallHold = 16;
// The longest marker minus one: a dangling start never needs more.
constexpr std::size_t kTailBytes = 13;

bool identStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool wordChar(char c) { return identStart(c) || (c >= '0' && c <= '9'); }
bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

}  // namespace

// Follows name, "(", spaces, name, spaces, "=" one byte at a time. A "(" is handled before the
// states because it can begin a new attempt at any point: in f(g(x= the second "(" restarts the
// match and the "=" completes it. A run of digits alone, as in 9(, does not start one.
void ToolFreeScanner::feed(char c) {
  if (c == '(') {
    call_ = run_nonempty_ && run_has_ident_start_ ? CallState::kAfterParen : CallState::kNone;
    if (call_ == CallState::kAfterParen) open_call_ = true;
  } else {
    switch (call_) {
      case CallState::kAfterParen:
        call_ = space(c) ? CallState::kAfterParen
                         : (identStart(c) ? CallState::kInName : CallState::kNone);
        break;
      case CallState::kInName:
        if (c == '=') {
          call_like_ = true;
          call_ = CallState::kNone;
        } else {
          call_ = wordChar(c) ? CallState::kInName
                              : (space(c) ? CallState::kAfterName : CallState::kNone);
        }
        break;
      case CallState::kAfterName:
        if (c == '=') {
          call_like_ = true;
          call_ = CallState::kNone;
        } else if (!space(c)) {
          call_ = CallState::kNone;
        }
        break;
      case CallState::kNone:
        break;
    }
    if (c == ')' || c == '=') open_call_ = false;
  }
  // The run is updated last, so that a "(" above still sees the word that ended just before it.
  if (wordChar(c)) {
    if (!run_nonempty_) run_has_ident_start_ = false;
    run_nonempty_ = true;
    run_has_ident_start_ = run_has_ident_start_ || identStart(c);
  } else {
    run_nonempty_ = false;
  }
}

bool ToolFreeScanner::Append(std::string_view text) {
  // Markers can start in the kept tail (begun by earlier text) or in the
  // new text, but never before the scan start.
  std::string window = tail_;
  window += text;
  const std::uint64_t window_start = length_ - tail_.size();
  // Turns the absolute scan start into an offset in the window. With 100 bytes seen, a 13-byte
  // tail and a scan start of 95, the window starts at 87 and the search at 8.
  const std::size_t from =
      scan_start_ > window_start ? static_cast<std::size_t>(scan_start_ - window_start) : 0;
  const bool marker = indexToolCallMarker(std::string_view(window).substr(from)) >= 0;
  for (char c : text) feed(c);
  length_ += text.size();
  tail_ = window.size() > kTailBytes ? window.substr(window.size() - kTailBytes) : window;
  // Unlike the marker check, call_like_ ignores the scan start, so a call that began in released
  // text still trips.
  return marker || call_like_;
}

// Only proper prefixes are tested, since Append already reports a whole marker. The guard releases
// a text line only when this is false, so no marker can straddle the scan start.
bool ToolFreeScanner::DanglingMarker() const {
  for (std::string_view marker : toolCallMarkers) {
    for (std::size_t g = 1; g < marker.size() && g <= tail_.size(); ++g) {
      if (std::string_view(tail_).ends_with(marker.substr(0, g))) return true;
    }
  }
  return false;
}

base::Status writeSSEChunk(net::ResponseWriter& w, std::string_view model,
                           const nlohmann::json& delta, const nlohmann::json& finish) {
  const nlohmann::json chunk = {
      {"choices", nlohmann::json::array(
                      {nlohmann::json{{"delta", delta}, {"finish_reason", finish}, {"index", 0}}})},
      {"id", "chatcmpl-nimbo-guard"},
      {"model", model.empty() ? std::string("lemonade") : std::string(model)},
      {"object", "chat.completion.chunk"}};
  (void)w.Write("data: ");
  (void)w.Write(base::WireJSON(chunk));
  return w.Write("\n\n");
}

bool guardToolFreeStream(net::ResponseWriter& w, net::BodyReader& upstream, respTee& tee,
                         std::string_view model, std::string_view body, base::Logger& logger) {
  const std::string lang = userLangFromBody(body);
  LineReader lines(upstream);
  ToolFreeScanner scanner;
  std::vector<std::string> held;
  bool recovered = false;
  auto releaseHeld = [&] {
    for (const auto& line : held) (void)w.Write(line);
    held.clear();
  };
  for (;;) {
    if (!lines.Ready()) w.Flush();  // all of this read leaves before the next wait
    auto next = lines.Next();
    if (!next) {
      base::Logf("lemonade adapter: tool-free guard read: {}", next.error());
      break;
    }
    if (!*next) break;
    const std::string_view line = **next;
    // The tee gets the line before any decision, so it also records lines that the client never
    // receives.
    tee.Write(line);

    if (isStreamToolParseErrorLine(line)) {
      releaseHeld();
      logger.Printf("adapter: tool-free guard recovered in-stream parse error: {}",
                    firstLine(line));
      for (const auto& event : recoveryStreamEvents(model)) (void)w.Write(event);
      recovered = true;
      continue;
    }

    std::string text;
    if (auto payload = parseSSEData(line)) text = firstChoiceText(*payload).value_or("");
    // Lines without text, such as blank separators, must not overtake held lines, so they queue
    // behind them.
    if (text.empty()) {
      if (held.empty()) {
        (void)w.Write(line);
      } else {
        held.emplace_back(line);
      }
      continue;
    }
    // On a trip the held lines and this one are never sent; the guidance, a stop chunk and the end
    // mark close the answer.
    if (scanner.Append(text)) {
      logger.Printf("adapter: tool-free guard tripped (model={}, lang={}) -> guidance message",
                    model, lang);
      (void)writeSSEChunk(w, model, {{"content", toolFreeGuidance(lang)}}, nullptr);
      (void)writeSSEChunk(w, model, nlohmann::json::object(), "stop");
      (void)w.Write("data: [DONE]\n\n");
      return true;
    }
    // The limit counts all held lines, those without text too. Once it is reached, an open call no
    // longer holds, and the next text line without a dangling marker releases everything.
    if (scanner.DanglingMarker() || (held.size() < kMaxOpenCallHold && scanner.OpenCall())) {
      held.emplace_back(line);
      continue;
    }
    releaseHeld();
    (void)w.Write(line);
    scanner.MarkReleased();
  }
  // The stream ended or a read failed without a trip, so lines still held are ordinary text and go
  // out.
  releaseHeld();
  return recovered;
}

}  // namespace lemonade
