// What the deferred deletion removes once the uninstaller has ended: the
// data folders whole, the shipped items of the install folder one by one,
// the install folder itself when that left it empty and it is not a
// protected folder, and parent folders of ours once they are empty.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace uninstaller {

// The folders the uninstaller works with. The data folders are empty
// when their environment variable is missing.
struct Folders {
  std::string installDir;        // the folder of the running Uninstall
  std::string appDataDir;        // <LOCALAPPDATA>/Tolvane/Openclaw
  std::string openclawStateDir;  // <USERPROFILE>/.openclaw
  std::string ollamaInstallDir;  // <LOCALAPPDATA>/Programs/Ollama
  std::string ollamaModelsDir;   // <USERPROFILE>/.ollama
  std::string lemonadeServerDir; // <LOCALAPPDATA>/lemonade_server
  std::string lemonadeHomeDir;   // <USERPROFILE>/.lemonade
  std::string lemonadeCacheDir;  // <USERPROFILE>/.cache/lemonade
  std::string modelHubDir;       // <USERPROFILE>/.cache/huggingface/hub
};
Folders ResolveFolders(std::string_view installDir);

// The entries the program's distribution places in the install folder,
// and the only ones of it ever deleted.
std::vector<std::string> ShippedInstallItems();

struct DeletePlan {
  std::vector<std::string> fullDirs;      // deleted whole, in order
  std::string installDir;                 // "" when unknown
  std::vector<std::string> items;         // removed inside installDir
  bool removeInstallFolder = false;       // when emptied by that
  std::vector<std::string> emptyParents;  // removed only when empty
  bool operator==(const DeletePlan&) const = default;
};

DeletePlan BuildDeletePlan(const Folders& folders, bool withOllama);

// Every folder the plan would leave behind if it never ran (for telling
// the user what to delete).
std::vector<std::string> PlanTargets(const DeletePlan& plan);

// The plan as one line of JSON and back (the Linux deferred deletion gets
// it as an argument); nullopt for text that is not a plan.
std::string PlanToJSON(const DeletePlan& plan);
std::optional<DeletePlan> PlanFromJSON(std::string_view text);

}  // namespace uninstaller
