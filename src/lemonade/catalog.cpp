/*
 * Builds the list of models to offer, either from the whitelist alone or from what the tool's
 * `list` command prints. The live path gathers the printed lines, parses them into rows, drops
 * what isn't a chat model and derives a family, device and size for the rest. Whitelist data is
 * laid over the derived values last, so curated names win while a size from the registry file
 * stays.
 */
#include "lemonade/catalog.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/files.h"
#include "base/json.h"
#include "base/strings.h"
#include "lemonade/columns.h"
#include "lemonade/whitelist.h"

namespace lemonade {
namespace {

// Also serves as a marker: CatalogLive compares against it to see whether a size is still missing.
constexpr std::string_view kUnknownSize = "—";

// "3.2" and "4" pass; "8B" and an empty string don't.
bool isVersionToken(std::string_view s) {
  return !s.empty() && std::ranges::all_of(s, [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

}  // namespace

nlohmann::ordered_json ToJSON(const ModelEntry& e) {
  nlohmann::ordered_json j;
  j["tag"] = e.Tag;
  j["family"] = e.Family;
  j["displayName"] = e.DisplayName;
  j["sizeGB"] = e.SizeGB;
  j["sizeLabel"] = e.SizeLabel;
  j["recipe"] = e.Recipe;
  j["device"] = e.Device;
  // The only key that may be absent; the others are written even when empty or 0.
  if (!e.Notes.empty()) j["notes"] = e.Notes;
  j["fullAgentOK"] = e.FullAgentOK;
  return j;
}

std::vector<CLIListEntry> ParseList(std::string_view text) {
  std::vector<CLIListEntry> rows;
  bool in_table = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto end = std::min(text.find('\n', pos), text.size());
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) {
      line.remove_suffix(1);
    }
    const auto first = line.find_first_not_of(" \t");
    if (!in_table) {
      // The first line that starts with a dash after any indent opens the table and is itself
      // skipped. No closing line is looked for, so rows run to the end of the text.
      in_table = first != std::string_view::npos && line[first] == '-';
      continue;
    }
    if (first == std::string_view::npos) continue;
    const auto fields = SplitColumns(line.substr(first), ColumnGap::kWhiteSpace);
    // Name, downloaded flag and recipe are all needed; further columns are ignored.
    if (fields.size() < 3) continue;
    rows.push_back({std::string(fields[0]), base::EqualFoldASCII(fields[1], "Yes"), std::string(fields[2])});
  }
  return rows;
}

// Rejects by exact recipe or by a part of the name in any ASCII case. The hyphens in "-vl-" and
// "-omni-" keep those letters from matching inside a longer word.
bool isChatModel(std::string_view name, std::string_view recipe) {
  for (std::string_view r : {"kokoro", "sd-cpp", "whispercpp", "collection.omni"}) {
    if (recipe == r) return false;
  }
  const std::string lower = base::ToLowerASCII(name);
  for (std::string_view s : {"embed", "reranker", "-vl-", "-omni-", "tiny-test-model"}) {
    if (lower.find(s) != std::string::npos) return false;
  }
  return true;
}

std::string deriveFamily(std::string_view name) {
  const std::string lower = base::ToLowerASCII(name);
  // Must come before the general rule, which would turn "gpt-oss-20b" into just "gpt".
  if (lower.starts_with("gpt-oss")) return "GPT-OSS";
  if (lower.starts_with("granite")) return "Granite";
  const auto dash = name.find('-');
  const std::string_view first = name.substr(0, dash);
  // Moves back over digits and dots at the end of the first part: "Qwen3-8B" has the first part
  // "Qwen3", head stops at 4, and the result is "Qwen 3".
  std::size_t head = first.size();
  while (head > 0 && ((first[head - 1] >= '0' && first[head - 1] <= '9') || first[head - 1] == '.')) --head;
  // With head at 0 the part is empty or all version, and there is no name to split off.
  if (head < first.size() && head > 0) {
    return fmt::format("{} {}", first.substr(0, head), first.substr(head));
  }
  if (dash != std::string_view::npos) {
    const std::string_view rest = name.substr(dash + 1);
    const std::string_view second = rest.substr(0, rest.find('-'));
    // "Llama-3.2-1B" gives "Llama 3.2", whereas "Phi-mini" falls through to "Phi".
    if (isVersionToken(second)) return fmt::format("{} {}", first, second);
  }
  return std::string(first);
}

// Sizes are optional: a missing, unreadable or malformed file gives an empty map and not an error,
// and the catalog is then built without them.
std::map<std::string, double, std::less<>> registryModelSizes(std::string_view cliPath) {
  std::map<std::string, double, std::less<>> sizes;
  if (cliPath.empty()) return sizes;
  auto text = base::ReadFile(base::JoinPath({base::DirName(cliPath), "resources", "server_models.json"}));
  if (!text) return sizes;
  auto doc = base::ParseJSON(*text);
  if (!doc || !doc->is_object()) return sizes;
  for (const auto& [name, entry] : doc->items()) {
    if (!entry.is_object()) continue;
    const auto size = entry.find("size");
    // Zero and negative sizes are left out, so a size found in the map is positive.
    if (size != entry.end() && size->is_number() && size->get<double>() > 0) {
      sizes[name] = size->get<double>();
    }
  }
  return sizes;
}

std::string formatSizeGB(double size) {
  std::string number = fmt::format("{:.1f}", size);
  // 4.0 becomes "~4 GB" and 2.53 becomes "~2.5 GB".
  if (number.ends_with(".0")) number.resize(number.size() - 2);
  return "~" + number + " GB";
}

std::string deviceForRecipe(std::string_view recipe) {
  if (recipe == "flm") return "NPU";
  if (recipe == "sd-cpp") return "image";
  if (recipe == "llamacpp") return "CPU / Vulkan";
  if (recipe == "whispercpp") return "speech";
  if (recipe == "ryzenai-llm") return "NPU / Hybrid";
  return std::string(recipe);
}

// Runs no tool and reads no file, so it can't fail. SizeGB stays 0 here; only the label tells the
// size.
std::vector<ModelEntry> BootstrapCatalog() {
  std::vector<ModelEntry> entries;
  for (const auto& row : modelWhitelist()) {
    entries.push_back({.Tag = std::string(row.Tag),
                       .Family = std::string(row.Family),
                       .DisplayName = std::string(row.DisplayName),
                       .SizeGB = 0,
                       .SizeLabel = std::string(row.SizeLabel),
                       .Recipe = "llamacpp",
                       .Device = "CPU / Vulkan",
                       .Notes = std::string(row.Notes),
                       .FullAgentOK = row.FullAgentOK});
  }
  return entries;
}

base::Result<std::vector<ModelEntry>> CatalogLive(const base::Context& ctx, LineRunner& runner,
                                                  std::string_view cliPath, bool fullAgentOnly) {
  std::string text;
  auto code = runner.Run(ctx, cliPath, {"list"}, [&](std::string_view line) {
    text.append(line);
    // ParseList splits at line feeds, so each line gets one.
    text += '\n';
  });
  if (!code) return std::unexpected(base::Error::Wrap("lemonade list", code.error()));
  // A run that ended with a failure code may have printed half a table, so its text is not parsed.
  if (*code != 0) return base::Failf("lemonade list exited {}", *code);

  const auto full = fullAgentWhitelistTags();
  const auto sizes = registryModelSizes(cliPath);
  std::vector<ModelEntry> entries;
  for (const auto& row : ParseList(text)) {
    // Filtered by the row's own name and recipe, before any whitelist data is looked up.
    if (!isChatModel(row.Name, row.Recipe)) continue;
    const bool full_agent = full.contains(row.Name);
    if (fullAgentOnly && !full_agent) continue;
    ModelEntry e{.Tag = row.Name,
                 .Family = deriveFamily(row.Name),
                 .DisplayName = row.Name,
                 .SizeGB = 0,
                 .SizeLabel = std::string(kUnknownSize),
                 .Recipe = row.Recipe,
                 .Device = deviceForRecipe(row.Recipe),
                 .FullAgentOK = full_agent};
    if (auto it = sizes.find(row.Name); it != sizes.end()) {
      e.SizeGB = it->second;
      e.SizeLabel = formatSizeGB(it->second);
    }
    if (auto curated = WhitelistEntryFor(row.Name)) {
      e.Family = std::string(curated->Family);
      e.DisplayName = std::string(curated->DisplayName);
      // The registry's size has precedence. When only the curated label is known, SizeGB remains
      // 0, so a 0 there means unknown and not small.
      if (e.SizeLabel == kUnknownSize) e.SizeLabel = std::string(curated->SizeLabel);
      e.Notes = std::string(curated->Notes);
    }
    entries.push_back(std::move(e));
  }
  return entries;
}

}  // namespace lemonade
