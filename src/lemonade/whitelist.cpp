/*
 * Keeps the model table as a constant array and answers questions about a model tag from it. The
 * answers build on each other: the row lookup gives the format, the format decides whether calls
 * are native, and repair is the opposite of native. A tag without a row passes down this chain as
 * an empty format and so ends as needing repair. The texts are string literals, so views handed
 * out stay valid for the whole run of the program.
 */
#include "lemonade/whitelist.h"

#include <algorithm>
#include <array>

namespace lemonade {
namespace {

// Fields are given by position, and swapping two neighbouring strings still compiles. The count is
// written out: a 19th row does not compile, but removing a row without lowering 18 leaves a blank
// row with an empty Tag at the end. The full-agent flag and the default mode are separate choices:
// Gemma-4-E2B-it-GGUF has the flag set yet defaults to "read". The rows with the flag come first,
// which the table's test relies on.
constexpr std::array<WhitelistEntry, 18> kRows{{
    {"Qwen3.5-35B-A3B-GGUF", "Qwen 3.5", "Qwen 3.5 35B-A3B", "~20 GB", true, "full",
     "qwen-hermes-xml",
     "Flagship — MoE, strong tool-calling (multi-turn needs the active normalizer)"},
    {"Qwen3.6-27B-GGUF", "Qwen 3.6", "Qwen 3.6 27B", "~16 GB", true, "full", "qwen-hermes-xml",
     "Perfect single-turn pass (multi-turn needs the active normalizer)"},
    {"Qwen3.6-27B-MTP-GGUF", "Qwen 3.6", "Qwen 3.6 27B (MTP)", "~16 GB", true, "full",
     "qwen-hermes-xml",
     "MTP speed variant of Qwen3.6-27B; v0.1.5 broad measured 94% (15/16), normalizer recovers "
     "multi-turn leak"},
    {"Qwen3.6-35B-A3B-MTP-GGUF", "Qwen 3.6", "Qwen 3.6 35B-A3B (MTP)", "~23 GB", true, "full",
     "qwen-hermes-xml",
     "MTP speed variant of Qwen3.6-35B-A3B; v0.1.5 broad measured 94% (15/16), normalizer "
     "recovers multi-turn leak"},
    {"Qwen3.5-27B-GGUF", "Qwen 3.5", "Qwen 3.5 27B", "~16 GB", true, "full", "qwen-hermes-xml",
     "Perfect single-turn pass (multi-turn needs the active normalizer)"},
    {"Qwen3-30B-A3B-Instruct-2507-GGUF", "Qwen 3", "Qwen 3 30B-A3B Instruct", "~18 GB", true,
     "full", "qwen-hermes-xml",
     "MoE Instruct (NOT the reasoning variant); multi-turn needs the active normalizer"},
    {"Gemma-4-26B-A4B-it-GGUF", "Gemma 4", "Gemma 4 26B-A4B", "~17 GB", true, "full",
     "gemma-native",
     "Google MoE — native peg-gemma4 handler, no repair needed. .75 measured: 16.9GB weights do "
     "NOT load on 16GB (llama-server load error); 20GB is the estimated floor (weights+KV "
     "~18-19GB) — not yet measured between 16 and 32GB"},
    {"Gemma-4-31B-it-GGUF", "Gemma 4", "Gemma 4 31B", "~18 GB", true, "full", "gemma-native",
     "Google dense 31B — native peg-gemma4 handler, no repair needed (.81 Line B 81%)"},
    {"gpt-oss-20b-mxfp4-GGUF", "GPT-OSS", "GPT-OSS 20B (mxfp4)", "~11.3 GB", true, "full",
     "harmony-native",
     "mxfp4 quant — v0.1.5 broad 94% (15/16); harmony parsed natively by llama-server (no "
     "repair). Preferred over Q4_K_M (63%)"},
    {"Qwen3.5-9B-GGUF", "Qwen 3.5", "Qwen 3.5 9B", "~6.9 GB", true, "full", "qwen-hermes-xml",
     "Best balance for 8–12 GB cards (64K blows 12 GB — cap 32K); multi-turn XML leak recovered "
     "by the active normalizer"},
    {"Gemma-4-E4B-it-GGUF", "Gemma 4", "Gemma 4 E4B Instruct", "~4 GB", true, "full",
     "gemma-native", "Strong small Gemma — native peg-gemma4 handler, no repair needed"},
    {"Gemma-4-E2B-it-GGUF", "Gemma 4", "Gemma 4 E2B Instruct", "~4 GB", true, "read",
     "gemma-native", "Smallest reliable tool-caller (native, no repair); default Read on 4 GB"},
    {"Qwen3.5-4B-MTP-GGUF", "Qwen 3.5", "Qwen 3.5 4B (MTP)", "~3.6 GB", true, "full",
     "qwen-hermes-xml",
     "MTP speed variant of Qwen3.5-4B; v0.1.5 broad measured 100% (16/16) — smallest full-agent "
     "Qwen (multi-turn leak recovered by the normalizer)"},
    {"Qwen3-4B-Instruct-2507-GGUF", "Qwen 3", "Qwen 3 4B Instruct", "~3.6 GB", false, "read",
     "qwen-hermes-xml", "Borderline tool-calling — Chat/Read only"},
    {"Qwen3.5-2B-GGUF", "Qwen 3.5", "Qwen 3.5 2B", "~1.9 GB", false, "read", "qwen-hermes-xml",
     "0% tool-call — Chat/Read only"},
    {"Qwen3.5-0.8B-GGUF", "Qwen 3.5", "Qwen 3.5 0.8B", "~0.8 GB", false, "read",
     "qwen-hermes-xml", "Tiny — Chat only, CPU-friendly"},
    {"Llama-3.2-3B-Instruct-GGUF", "Llama 3.2", "Llama 3.2 3B", "~2 GB", false, "read",
     "llama-native",
     "v0.1.5 broad measured 13% (2/16); tool calls parse-fail/drop, recovery degrades gracefully "
     "— Chat/Read"},
    {"Llama-3.2-1B-Instruct-GGUF", "Llama 3.2", "Llama 3.2 1B", "~1 GB", false, "read",
     "llama-native", "v0.1.5 broad measured 0% (0/16); nearly every turn parse-fails — Chat only"},
}};

}  // namespace

std::span<const WhitelistEntry> modelWhitelist() { return kRows; }

// Returns a copy of the row, cheap because its strings are views. The search runs through the rows
// in order, which is enough for a table this small.
std::optional<WhitelistEntry> WhitelistEntryFor(std::string_view tag) {
  const auto it = std::ranges::find(kRows, tag, &WhitelistEntry::Tag);
  if (it == kRows.end()) return std::nullopt;
  return *it;
}

// Goes by the full-agent flag and not by the default mode, so a row that defaults to "read" can be
// included. The set sorts the tags by their text, so the table's order is lost. The std::less<>
// comparison lets a caller look up a string_view without building a string first.
std::set<std::string, std::less<>> fullAgentWhitelistTags() {
  std::set<std::string, std::less<>> tags;
  for (const auto& row : kRows) {
    if (row.FullAgentOK) tags.emplace(row.Tag);
  }
  return tags;
}

std::string_view ToolCallFormatFor(std::string_view tag) {
  const auto entry = WhitelistEntryFor(tag);
  // The view points at a string literal and not into the local copy of the row, so it outlives
  // this call.
  return entry ? entry->ToolCallFormat : std::string_view();
}

// Only the formats listed in nativeToolCallFormats count. "llama-native" is not among them despite
// its name, so the Llama rows give false, as does the empty format of an unknown tag.
bool EmitsNativeToolCalls(std::string_view tag) {
  return std::ranges::find(nativeToolCallFormats, ToolCallFormatFor(tag)) !=
         std::end(nativeToolCallFormats);
}

// "gpt-oss-20b-mxfp4-GGUF" has the format "harmony-native", which is listed, so the answer is
// false; "Qwen3.5-9B-GGUF" has "qwen-hermes-xml", which is not, so it is true.
bool NeedsToolCallRepair(std::string_view tag) { return !EmitsNativeToolCalls(tag); }

}  // namespace lemonade
