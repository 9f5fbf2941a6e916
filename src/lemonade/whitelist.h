// The curated model table: the models tried with the agent, with their
// names, sizes, suggested mode, how they write tool calls, and notes shown
// to the user. Constant data; any thread may read it.
#pragma once

#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

namespace lemonade {

struct WhitelistEntry {
  std::string_view Tag;
  std::string_view Family;
  std::string_view DisplayName;
  std::string_view SizeLabel;
  bool FullAgentOK;
  std::string_view DefaultMode;     // "full" or "read"
  std::string_view ToolCallFormat;  // "qwen-hermes-xml", "gemma-native", ...
  std::string_view Notes;
};

// The 18 rows in fallback-catalog order.
std::span<const WhitelistEntry> modelWhitelist();

// Formats the LLM server turns into structured calls reliably.
inline constexpr std::string_view nativeToolCallFormats[] = {"gemma-native", "harmony-native"};

// The first row whose Tag equals `tag` exactly (letter case counts).
std::optional<WhitelistEntry> WhitelistEntryFor(std::string_view tag);
std::set<std::string, std::less<>> fullAgentWhitelistTags();
// The row's format, "" for a tag not in the table.
std::string_view ToolCallFormatFor(std::string_view tag);
bool EmitsNativeToolCalls(std::string_view tag);
// True unless the model's format is native: unknown models need repair.
bool NeedsToolCallRepair(std::string_view tag);

}  // namespace lemonade
