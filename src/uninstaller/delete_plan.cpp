/*
 * Works out which folders an uninstall deletes and carries that decision between processes as
 * JSON. ResolveFolders turns the environment into paths, BuildDeletePlan selects from them, and
 * PlanTargets reports what is on disk. Nothing is deleted here: RunDeferredDelete reads the plan
 * back with PlanFromJSON and hands it on for execution. An empty path means "unknown" throughout
 * and has to be skipped before it reaches a list.
 */
#include "uninstaller/delete_plan.h"

#include <nlohmann/json.hpp>

#include "base/files.h"
#include "base/json.h"
#include "platform/environment.h"
#include "uninstaller/safety.h"

namespace uninstaller {
namespace {

using Json = nlohmann::json;

std::string under(const std::string& root, std::initializer_list<std::string_view> parts) {
  // A missing variable must give an empty result, not the bare parts joined into a relative path,
  // because BuildDeletePlan filters out only empty strings.
  if (root.empty()) return "";
  std::string out = root;
  for (std::string_view p : parts) out = base::JoinPath({out, p});
  return out;
}

}  // namespace

Folders ResolveFolders(std::string_view installDir) {
  const std::string local = platform::LocalAppDataDir();
  const std::string profile = platform::UserProfileDir();
  return {.installDir = std::string(installDir),
          .appDataDir = under(local, {"Tolvane", "Openclaw"}),
          .openclawStateDir = under(profile, {".openclaw"}),
          .ollamaInstallDir = under(local, {"Programs", "Ollama"}),
          .ollamaModelsDir = under(profile, {".ollama"}),
          .lemonadeServerDir = under(local, {"lemonade_server"}),
          .lemonadeHomeDir = under(profile, {".lemonade"}),
          .lemonadeCacheDir = under(profile, {".cache", "lemonade"}),
          .modelHubDir = under(profile, {".cache", "huggingface", "hub"})};
}

std::vector<std::string> ShippedInstallItems() {
  std::vector<std::string> items = {platform::ExeName("TolvaneNimboDrovet"), platform::ExeName("Uninstall"),
                                    "manifest.json", "node", "offline", "vcruntime", "manual"};
  if constexpr (!platform::kWindows) {
    // What the Linux release folder adds: the download digests, the
    // tray's and the window's modules (and the one module of earlier
    // releases), the icons for the desktop entries, the demo's release
    // host and the tarball's note on the libraries it needs.
    for (const char* extra :
         {"release.json", "tnd-tray.so", "tnd-window.so", "tnd-desktop.so", "icons", "release-host", "README.txt"}) {
      items.emplace_back(extra);
    }
  }
  return items;
}

// The Lemonade folders and the model hub in `f` never enter the plan; the Ollama pair does only
// with `withOllama`. With both base folders known, fullDirs holds two entries without Ollama and
// four with it.
DeletePlan BuildDeletePlan(const Folders& f, bool withOllama) {
  DeletePlan plan;
  for (const std::string* dir : {&f.appDataDir, &f.openclawStateDir}) {
    if (!dir->empty()) plan.fullDirs.push_back(*dir);
  }
  if (withOllama) {
    for (const std::string* dir : {&f.ollamaModelsDir, &f.ollamaInstallDir}) {
      if (!dir->empty()) plan.fullDirs.push_back(*dir);
    }
  }
  plan.installDir = f.installDir;
  // Without an install folder the item names would have nothing to be joined to, so the list stays
  // empty.
  if (!f.installDir.empty()) plan.items = ShippedInstallItems();
  plan.removeInstallFolder = !IsProtectedUserFolder(f.installDir);
  // "<LOCALAPPDATA>/Tolvane" exists only for our data folder.
  if (!f.appDataDir.empty()) plan.emptyParents.push_back(base::DirName(f.appDataDir));
  return plan;
}

// Checks the disk at the time of the call, so entries already gone are left out. The install
// folder itself and emptyParents are not listed.
std::vector<std::string> PlanTargets(const DeletePlan& plan) {
  std::vector<std::string> out;
  for (const auto& dir : plan.fullDirs) {
    if (base::Exists(dir)) out.push_back(dir);
  }
  for (const auto& item : plan.items) {
    const std::string path = base::JoinPath({plan.installDir, item});
    if (base::Exists(path)) out.push_back(path);
  }
  return out;
}

std::string PlanToJSON(const DeletePlan& plan) {
  // These keys must match those read in PlanFromJSON, which requires all five.
  return Json{{"fullDirs", plan.fullDirs},
              {"installDir", plan.installDir},
              {"items", plan.items},
              {"removeInstallFolder", plan.removeInstallFolder},
              {"emptyParents", plan.emptyParents}}
      .dump();
}

std::optional<DeletePlan> PlanFromJSON(std::string_view text) {
  const Json doc = base::ParseJSONOrDiscarded(text);
  // Text that fails to parse arrives as a discarded value, which is not an object either.
  if (!doc.is_object()) return std::nullopt;
  try {
    // at() throws on a missing key and get() on a wrong type, so one non-string in a list rejects
    // the whole plan rather than yielding a partial one.
    return DeletePlan{.fullDirs = doc.at("fullDirs").get<std::vector<std::string>>(),
                      .installDir = doc.at("installDir").get<std::string>(),
                      .items = doc.at("items").get<std::vector<std::string>>(),
                      .removeInstallFolder = doc.at("removeInstallFolder").get<bool>(),
                      .emptyParents = doc.at("emptyParents").get<std::vector<std::string>>()};
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

}  // namespace uninstaller
