// The tool-free guard: watches a streamed answer to a request that offered
// no tools, passes it through as it arrives, holds back the few lines that
// may be the start of a tool-call attempt, and answers with guidance in
// the user's language when an attempt shows. Its checks are incremental
// (linear in the answer's length). One guard per request, on its thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/log.h"
#include "lemonade/adapter/writers.h"
#include "net/http.h"

namespace lemonade {

// The guard's view of the accumulated answer text, updated incrementally.
class ToolFreeScanner {
 public:
  // Appends `text`; true when the guard trips: a tool-call marker from the
  // scan start on, or a call with a named argument anywhere so far.
  bool Append(std::string_view text);
  // The text ends with the unfinished start of a tool-call marker.
  bool DanglingMarker() const;
  // An identifier and "(" with neither ")" nor "=" after it to the end.
  bool OpenCall() const { return open_call_; }
  // Lines were released: later marker checks start at the current end.
  void MarkReleased() { scan_start_ = length_; }

 private:
  void feed(char c);

  std::string tail_;  // the last bytes of the text (enough for any marker)
  std::uint64_t length_ = 0;
  std::uint64_t scan_start_ = 0;
  // Word run ending at the last byte: [A-Za-z0-9_]+, and whether it holds
  // a letter or underscore (so an identifier ends there).
  bool run_nonempty_ = false;
  bool run_has_ident_start_ = false;
  // Progress through "(" spaces identifier spaces "=".
  enum class CallState { kNone, kAfterParen, kInName, kAfterName } call_ = CallState::kNone;
  bool call_like_ = false;  // sticky once seen
  bool open_call_ = false;
};

// "data: {choices:[{delta, finish_reason, index:0}], id, model, object}\n\n"
base::Status writeSSEChunk(net::ResponseWriter& w, std::string_view model,
                           const nlohmann::json& delta, const nlohmann::json& finish);

// Returns whether the answer was changed (guidance sent or a parse error
// recovered).
bool guardToolFreeStream(net::ResponseWriter& w, net::BodyReader& upstream, respTee& tee,
                         std::string_view model, std::string_view body, base::Logger& logger);

}  // namespace lemonade
