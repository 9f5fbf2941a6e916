// Turning one assistant turn of a small local model into clean structured
// tool calls: calls written into the text (JSON between tool-call tags,
// Qwen function blocks, one bare JSON call), calls hidden in the
// reasoning, object arguments, and calls to tools that were not offered.
// Arguments are raw JSON text exactly as received. Pure, thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lemonade/adapter/rewrite.h"

namespace lemonade {

struct toolCallFunc {
  std::string Name;
  std::string Arguments;   // raw JSON text; "" when absent
  std::string Parameters;  // raw JSON text; "" when absent
  bool operator==(const toolCallFunc&) const = default;
};

struct toolCall {
  std::string ID;
  std::string Type;
  std::optional<std::int64_t> Index;
  toolCallFunc Function;
  bool operator==(const toolCall&) const = default;
};

struct repairStats {
  int args = 0;          // structured calls with object or array arguments
  int inline_ = 0;       // calls found in the text
  int reasoning = 0;     // calls found in the reasoning
  int hallucinated = 0;  // calls dropped: tool not offered
  int kept = 0;          // calls left
  bool operator==(const repairStats&) const = default;
};

// Whether the model (the part after its last "/") writes calls that need
// repair.
bool modelNeedsToolCallRepair(std::string_view model);

std::string stripThinkBlocks(std::string_view text);

struct JSONObjectSpan {
  std::string_view text;  // from "{" through the matching "}"
  std::size_t next = 0;   // position just after it (text size when not found)
  bool found = false;
};
JSONObjectSpan firstJSONObject(std::string_view text, std::size_t from);

std::optional<toolCall> toolCallFromJSON(std::string_view text);
// A typed decode of one tool-call object, as received (no normalising);
// nullopt when it is no object or a key has the wrong type.
std::optional<toolCall> decodeToolCallRecord(std::string_view text);
std::string coerceArgumentsToString(std::string_view raw);
toolCall normalizeOneCall(toolCall call);

std::map<std::string, std::string> parseQwenParams(std::string_view body);
std::pair<std::string, std::vector<toolCall>> parseQwenFunctionBlocks(std::string_view text);
std::pair<std::string, std::vector<toolCall>> extractInlineToolCalls(std::string_view text,
                                                                     const ToolNameSet& toolNames);

struct NormalizedMessage {
  std::string content;
  std::vector<toolCall> calls;
  repairStats stats;
};
NormalizedMessage NormalizeAssistantMessage(std::string_view content, std::string_view reasoning,
                                            const std::vector<toolCall>& calls,
                                            const ToolNameSet& toolNames);

}  // namespace lemonade
