// Recovery from tool-call parse failures of the LLM server: the signature
// test, the synthesised answer that asks the model to retry (one JSON
// answer, or two stream events), and the relay that replaces
// the first in-stream error event. Per request; no shared state.
#pragma once

#include <array>
#include <optional>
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
// The first line of `bytes` (with its line feed) that is such a line.
std::optional<std::string_view> findToolParseErrorLine(std::string_view bytes);
bool streamHasToolParseError(std::string_view bytes);
// The trimmed first line, cut to 200 bytes with "…" appended when longer.
std::string firstLine(std::string_view bytes);

// The two "data: {...}\n\n" events of a graceful answer, without [DONE].
std::array<std::string, 2> recoveryStreamEvents(std::string_view model);
// The non-streamed recovery answer's JSON.
std::string recoveryJSON(std::string_view model);

// Writes a complete 200 answer: events and [DONE] when `stream`, else JSON.
void writeGracefulRecovery(net::ResponseWriter& w, bool stream, std::string_view model);

// Relays `upstream` to `w`, a read's whole lines at a time, feeding `tee`
// and replacing the first error event line with the recovery events.
// Returns whether a recovery was made.
bool relayCompletionStream(batchWriter& w, net::BodyReader& upstream, respTee& tee,
                           std::string_view model, base::Logger& logger);

}  // namespace lemonade
