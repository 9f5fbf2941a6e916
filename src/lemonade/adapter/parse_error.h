// Recovery from tool-call parse failures of the LLM server: the signature
// test, the synthesised answer that asks the model to retry (one JSON
// answer, or two stream events), and the line-by-line relay that replaces
// the first in-stream error event. Per request; no shared state.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "base/log.h"
#include "lemonade/adapter/writers.h"
#include "net/http.h"

namespace lemonade {

inline constexpr std::string_view kRecoveryMessage =
    "A tool call was dropped because the backend could not parse it. Retry the "
    "action with a single, well-formed tool call.";

bool looksLikeToolParseError(std::string_view bytes);
// A stream line holding an "error" key and the tool-parse signature.
bool isStreamToolParseErrorLine(std::string_view line);
bool streamHasToolParseError(std::string_view bytes);
// The trimmed first line, cut to 200 bytes with "…" appended when longer.
std::string firstLine(std::string_view bytes);

// The two "data: {...}\n\n" events of a graceful answer, without [DONE].
std::array<std::string, 2> recoveryStreamEvents(std::string_view model);
// The non-streamed recovery answer's JSON.
std::string recoveryJSON(std::string_view model);

// Writes a complete 200 answer: events and [DONE] when `stream`, else JSON.
void writeGracefulRecovery(net::ResponseWriter& w, bool stream, std::string_view model);

// Relays `upstream` line by line to `w` (which flushes each write), feeding
// `tee`, replacing the first error event line with the recovery events.
// Returns whether a recovery was made.
bool relayCompletionStream(net::ResponseWriter& w, net::BodyReader& upstream, respTee& tee,
                           std::string_view model, base::Logger& logger);

}  // namespace lemonade
