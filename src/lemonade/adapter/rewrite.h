// Rewriting of chat-completion request bodies before they reach the LLM
// server: normalising fields, stripping old tool-call rounds, replacing the
// agent's tool advert, and appending a capability hint; plus read-only
// helpers (first turn of a session, offered tool names).
// Each step returns its input byte for byte when it has nothing to do or
// the body is no JSON object; a step that acts returns compact wire JSON
// and writes one line to `logger` (nothing when logger is nullptr).
// Pure apart from logging; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "base/log.h"
#include "lemonade/adapter/json_access.h"

namespace lemonade {

using ToolNameSet = std::set<std::string, std::less<>>;

// The address the web hint names for current weather (a keyless JSON API).
inline constexpr std::string_view kWeatherExampleURL = "https://wttr.in/Taipei?format=j1";
inline constexpr std::string_view kToolAdvertAnchor =
    "Pi lists the standard tools above. This runtime enables:";
inline constexpr std::string_view kToolAdvertReplacement =
    "No tools are enabled in this mode: you cannot read or edit files, run "
    "programs, or access the web.";

std::string NormalizeChatBody(std::string_view body, base::Logger* logger, bool keepTools);
std::string stripOldToolHistory(std::string_view body, std::int64_t keep,
                                base::Logger* logger);
std::string neutralizeToolAdvert(std::string_view body, base::Logger* logger);
std::string injectCapabilityHint(std::string_view body, base::Logger* logger);

// (text with the advert replaced, whether the anchor was found).
std::pair<std::string, bool> stripToolAdvert(std::string_view text);
// The texts of an all-text block list joined with "\n"; nullopt when any
// element is not a text block.
std::optional<std::string> flattenTextBlocks(const Json& blocks);

// True when the conversation has no assistant or tool message yet.
bool isFirstSessionTurn(std::string_view body);
// Names at tools[i].function.name; empty when the body does not decode.
ToolNameSet RequestToolNames(std::string_view body);
// The same, from a parsed body, skipping malformed entries.
ToolNameSet toolNamesFromObj(const Json& obj);

// The same steps on a parsed body, in place, for the one-parse request
// path; each leaves `doc` untouched when it has nothing to do.
bool normalizeDoc(Json& doc, bool keepTools);
struct StripCounts {
  int removed = 0;  // tool results of old rounds dropped
  int trimmed = 0;  // old tool-call turns trimmed or dropped
  bool acted() const { return removed != 0 || trimmed != 0; }
};
StripCounts stripOldToolHistoryDoc(Json& doc, std::int64_t keep);
enum class AdvertOutcome { kReplaced, kNoMessages, kMissing, kMissingInToolFreeTurn };
AdvertOutcome neutralizeToolAdvertDoc(Json& doc);
// The warning line for kMissingInToolFreeTurn.
void logMissingAdvert(base::Logger* logger);
struct HintFacts {
  std::size_t tools = 0;
  bool web = false;
  bool search = false;
};
// nullopt when there is no system message to carry the hint.
std::optional<HintFacts> injectCapabilityHintDoc(Json& doc);
bool isFirstSessionTurnDoc(const Json& doc);
ToolNameSet requestToolNamesDoc(const Json& doc);

// The three capability hints (for a turn without tools, with tools but no
// web tools, and with web tools).
std::string CapabilityHintA();
std::string CapabilityHintB();
std::string CapabilityHintC();

}  // namespace lemonade
