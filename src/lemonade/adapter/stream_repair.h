// Reassembling a streamed (or single JSON) chat answer into one assistant
// message, and re-emitting a repaired turn as a short, clean event stream.
// Also the small SSE helpers the tool-free guard shares. Pure apart from
// normalizeCompletionStream, which serves one request on its thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.h"
#include "lemonade/adapter/toolcall_parse.h"
#include "lemonade/adapter/writers.h"
#include "net/http.h"

namespace lemonade {

// Texts that begin an inline tool call, in search order.
inline constexpr std::string_view toolCallMarkers[] = {
    "<tool_call", "<|tool_call", "<function=", "```tool_code", "```tool_call", "<|python_tag|>"};

struct Reassembled {
  std::string content;
  std::string reasoning;
  std::vector<toolCall> calls;
};
Reassembled reassemble(std::string_view body);

std::string mergeArgFragments(const std::vector<std::string>& fragments);
std::string buildToolCallSSE(std::string_view content, const std::vector<toolCall>& calls,
                             std::string_view model);

struct NormalizedSSE {
  std::string stream;
  repairStats stats;
  Reassembled decoded;  // the answer as it came, for the log line
};
NormalizedSSE NormalizeCompletionSSE(std::string_view body, const ToolNameSet& toolNames,
                                     std::string_view model);

// Holds the whole upstream answer, then sends it unchanged, repaired, or
// replaced by the graceful retry tail. Returns whether it was changed.
// `decoded`, when given, receives the answer as it came (it was decoded
// anyway), so the log line need not decode it again.
bool normalizeCompletionStream(net::ResponseWriter& w, net::BodyReader& upstream, respTee& tee,
                               const ToolNameSet& toolNames, std::string_view model,
                               base::Logger& logger, Reassembled* decoded = nullptr);

// The payload of an SSE data line, or nullopt (not data, empty, [DONE]).
std::optional<std::string_view> parseSSEData(std::string_view line);
// The texts of a chunk's first choice joined (delta content, message
// content, delta reasoning, message reasoning); nullopt when the payload
// does not decode as a chunk with a choice.
std::optional<std::string> firstChoiceText(std::string_view payload);

// The smallest position of any tool-call marker in `text`, or -1.
std::ptrdiff_t indexToolCallMarker(std::string_view text);

// The response log line's summary of a tee'd answer; "" when nothing
// decoded. `decoded` is the answer when the caller already decoded it.
std::string decodedSummary(const respTee& tee, const Reassembled* decoded = nullptr);

}  // namespace lemonade
