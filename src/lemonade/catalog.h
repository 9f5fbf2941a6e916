// The model catalog the pages offer: the server tool's model list filtered
// to chat models and enriched from the curated table and the server's
// model registry, or the curated table alone when the tool cannot be
// asked. Pure apart from CatalogLive (one tool run, one file read); any
// thread may call.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/context.h"
#include "base/error.h"
#include "lemonade/cli.h"

namespace lemonade {

struct ModelEntry {
  std::string Tag;
  std::string Family;
  std::string DisplayName;
  double SizeGB = 0;
  std::string SizeLabel;
  std::string Recipe;
  std::string Device;
  std::string Notes;
  bool FullAgentOK = false;
  bool operator==(const ModelEntry&) const = default;
};

// The row as the pages receive it ("notes" left out when empty).
nlohmann::ordered_json ToJSON(const ModelEntry& e);

struct CLIListEntry {
  std::string Name;
  bool Downloaded = false;
  std::string Recipe;
  bool operator==(const CLIListEntry&) const = default;
};

// The rows of the tool's `list` table (after the first line of dashes).
std::vector<CLIListEntry> ParseList(std::string_view text);

std::vector<ModelEntry> BootstrapCatalog();
base::Result<std::vector<ModelEntry>> CatalogLive(const base::Context& ctx, LineRunner& runner,
                                                  std::string_view cliPath, bool fullAgentOnly);

bool isChatModel(std::string_view name, std::string_view recipe);
std::string deriveFamily(std::string_view name);
// Sizes (GB) from resources/server_models.json beside the tool; empty when
// unreadable.
std::map<std::string, double, std::less<>> registryModelSizes(std::string_view cliPath);
// "~6.9 GB", "~20 GB"
std::string formatSizeGB(double size);
std::string deviceForRecipe(std::string_view recipe);

}  // namespace lemonade
