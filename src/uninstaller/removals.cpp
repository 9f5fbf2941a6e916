/*
 * Carries out the uninstall steps that reach beyond the deletion plan: ending processes, taking
 * away system entries, running other programs' uninstallers and deleting what was installed on the
 * user's behalf. LoadLedgers supplies the evidence, and the steps named after Tolvane delete a
 * folder only when a ledger accounts for it; the forced step does not ask. Other uninstallers go
 * through RunHidden with one shared time limit, and folders go through RemoveTree. The steps
 * return nothing, so the log lines are the only trace of a failure, and KillProcesses belongs
 * before the deletions because running programs can hold their files.
 */
#include "uninstaller/removals.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "autostart/autostart.h"
#include "base/files.h"
#include "common/winreg/winreg.h"
#include "platform/app_menu.h"
#include "platform/environment.h"
#include "platform/process.h"
#include "uninstaller/launch.h"
#include "uninstaller/remove_tree.h"
#include "uninstaller/uninstall_strings.h"

namespace uninstaller {
namespace {

using namespace std::chrono_literals;

// An uninstaller that waits for input on its hidden desktop is given up
// on after this long.
constexpr std::chrono::seconds kUninstallerLimit = 10min;

}  // namespace

void LogLine(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

// A ledger that cannot be read is said aloud: what it recorded stays in
// place. A damaged one is kept aside under a dated name.
template <typename Ledger>
Ledger loadOrWarn(const std::string& path, base::Result<Ledger> (*load)(std::string_view),
                  std::vector<std::string>& unreadable) {
  auto ledger = load(path);
  if (ledger) return std::move(*ledger);
  std::string kept;
  // Only a damaged ledger is moved aside; after any other read error the file stays where it is.
  // If the move fails too, the warning simply names no copy.
  if (ledger.error().Is(uninstall::ErrDamagedLedger)) {
    if (auto aside = uninstall::KeepDamagedAside(path)) kept = " (kept as " + *aside + ")";
  }
  unreadable.push_back(fmt::format("{}{} — what it recorded is left in place", ledger.error(), kept));
  LogLine("[WARN] " + unreadable.back());
  // An empty ledger claims nothing, so the steps that go by it delete nothing.
  return Ledger{};
}

Ledgers LoadLedgers(const std::string& appDataDir) {
  Ledgers out;
  // Without a data folder the paths below would be relative to the current one. Empty ledgers are
  // returned, with no warning.
  if (appDataDir.empty()) return out;
  out.models = loadOrWarn(base::JoinPath({appDataDir, "config", "installed-models.json"}), &uninstall::LoadLedger,
                          out.unreadable);
  out.daemons = loadOrWarn(base::JoinPath({appDataDir, "config", "installed-daemons.json"}),
                           &uninstall::LoadDaemonLedger, out.unreadable);
  return out;
}

// Collects pairs of a program name and the folder it must lie in, then ends the matching process
// trees in one pass.
void KillProcesses(const Folders& folders, bool withOllama, bool optIn) {
  // Our program and its Node.js only where this install put them: another
  // program's Node.js is none of our business.
  struct Image {
    std::string name;
    std::string under;
  };
  std::vector<Image> images = {{platform::ExeName("TolvaneNimboDrovet"), folders.installDir},
                               {platform::ExeName("node"), folders.installDir}};
  if (withOllama) {
    // Ollama's programs are listed without a folder, so they are picked by name wherever they run.
    images.push_back({platform::ExeName("ollama"), ""});
    images.push_back({platform::ExeName("ollama app"), ""});
  }
  // The LLM server only where the program installed it, the folder the
  // opt-in deletes: a server the user runs from anywhere else is theirs.
  if (optIn && !folders.lemonadeServerDir.empty()) {
    for (const char* image : {"LemonadeServer", "lemond", "lemonade"}) {
      images.push_back({platform::ExeName(image), folders.lemonadeServerDir});
    }
  }
  for (const Image& image : images) platform::KillProcessTreesByImage(image.name, image.under);
  std::this_thread::sleep_for(500ms);
}

void RemoveAutostart() {
  // A failure costs a log line and nothing more.
  if (auto removed = autostart::Disable(); !removed) {
    LogLine("[WARN] startup entry: " + removed.error().Message());
  }
}

void RemoveAppsAndFeaturesEntry() {
  (void)winreg::DeleteKey(winreg::UninstallKeyPath(winreg::kProductKeyName));
  (void)platform::RemoveMenuEntry(winreg::kMenuEntryId);
  (void)platform::RemoveMenuEntry(winreg::kUninstallMenuEntryId);
}

void LogPreservedLemonadePaths(const Folders& folders, const Ledgers& ledgers) {
  // The wording tells two cases apart: the ledger has the server but the user did not opt in, or
  // the ledger does not have it at all.
  const std::string reason = ledgers.Records("lemonade") ? "user-managed (opt-in not selected)"
                                                         : "user-managed (not installed via Tolvane wizard)";
  for (const std::string& path : {folders.lemonadeServerDir, folders.lemonadeHomeDir}) {
    if (!path.empty()) LogLine("[INFO] Lemonade path preserved: " + path + " — " + reason);
  }
}

void UninstallLemonadeMSI() {
  const std::vector<std::string> codes = FindLemonadeMSIProductCodes();
  if (codes.empty()) {
    LogLine("[INFO] Lemonade MSI: no matching Apps & Features entry found (nothing to msiexec /x)");
    return;
  }
  // Each product gets the full time limit of its own, and a failure with one does not keep the
  // next from being tried.
  for (const std::string& code : codes) {
    auto exit = RunHidden("msiexec.exe", {"/x", code, "/qn", "/norestart"}, kUninstallerLimit);
    // RunHidden's error covers a failed start as well as a run past the limit; its message tells
    // which.
    if (!exit) {
      LogLine("[WARN] Lemonade MSI /x " + code + " failed to launch: " + exit.error().Message());
    } else if (*exit == 0 || *exit == 1605 || *exit == 1641 || *exit == 3010) {
      // Four exit codes count as uninstalled, not 0 alone, and the line shows which one it was.
      LogLine("[INFO] Lemonade MSI uninstalled: " + code + " (msiexec exit " + std::to_string(*exit) + ")");
    } else {
      LogLine("[WARN] Lemonade MSI /x " + code + " exit " + std::to_string(*exit));
    }
  }
}

void ForceRemoveLemonadeAssets(const Folders& folders) {
  for (const std::string* dir : {&folders.lemonadeServerDir, &folders.lemonadeHomeDir, &folders.lemonadeCacheDir}) {
    // RemoveTree takes an empty path as nothing to do, so an unset folder needs no test here. The
    // count of failures is not used.
    RemoveTree(*dir);
  }
}

void RemoveTolvaneInstalledLemonadeAssets(const Folders& folders, const Ledgers& ledgers) {
  // The two tests are independent: a recorded server without models loses its server folder and
  // keeps its home folder, and the other way round. The cache folder, which the forced step
  // deletes, is not touched here.
  if (ledgers.Records("lemonade")) RemoveTree(folders.lemonadeServerDir);
  if (!ledgers.LemonadeModels().empty()) RemoveTree(folders.lemonadeHomeDir);
}

void RemoveTolvaneInstalledModels(const Folders& folders, const Ledgers& ledgers) {
  const std::string& hub = folders.modelHubDir;
  // Without a hub folder there is nowhere to look, so the step ends without a log line.
  if (hub.empty()) return;
  const std::vector<std::string> ids = ledgers.LemonadeModels();
  if (ids.empty()) {
    LogLine("[INFO] models: ledger lists none installed by Tolvane — HuggingFace cache left untouched");
    return;
  }
  for (const std::string& id : ids) {
    // One id can match several folders in the hub, and each is deleted and logged by itself.
    const std::vector<std::string> dirs = uninstall::ModelHubDirsForTag(hub, id);
    if (dirs.empty()) {
      LogLine("[INFO] model " + id + ": no hub directory found (already removed?)");
      continue;
    }
    for (const std::string& dir : dirs) {
      // Part of the folder may be gone even when this count is above 0, as RemoveTree goes on past
      // what it cannot delete.
      if (const int failed = RemoveTree(dir); failed > 0) {
        LogLine("[WARN] model " + id + ": failed to remove " + dir + ": " + std::to_string(failed) +
                " entries could not be deleted");
      } else {
        LogLine("[INFO] model removed (ledger): " + id + " — " + dir);
      }
    }
  }
}

void UninstallGit() {
  const auto command = FindGitInnoUninstall();
  if (!command) {
    LogLine("[INFO] git: no Git_is1 Apps & Features entry found (nothing to uninstall)");
    return;
  }
  auto exit = RunHidden(command->program, command->args, kUninstallerLimit);
  if (!exit) {
    LogLine("[WARN] git uninstall failed to launch (" + command->program + "): " + exit.error().Message());
  } else if (*exit != 0) {
    // Here any exit code but 0 is a warning, unlike the MSI step with its list of accepted codes.
    LogLine("[WARN] git uninstall (" + command->program + ") exit " + std::to_string(*exit));
  } else {
    LogLine(fmt::format("[INFO] git uninstalled (Inno): {} {}", command->program, fmt::join(command->args, " ")));
  }
}

}  // namespace uninstaller
