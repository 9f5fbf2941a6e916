/*
 * Runs the uninstall in two phases: checks and questions that may still end it, then the removal.
 * The removal runs in work on a second thread while Run's own thread drives the progress window.
 * The two share the progress state and the done flag, and the result is read only after the join.
 * The plan is settled before that thread starts and is not changed afterwards.
 */
#include "uninstaller/flow.h"

#include <atomic>
#include <thread>

#include <fmt/format.h>

#include "platform/system_package.h"
#include "uninstaller/removals.h"
#include "uninstaller/safety.h"
#include "uninstaller/texts.h"

namespace uninstaller {
namespace {

void alert(Dialogs* dialogs, std::string_view caption, const std::string& text) {
  if (dialogs != nullptr) {
    dialogs->Alert(caption, text);
  } else {
    LogLine(std::string(caption) + "\n" + text);
  }
}

// The work task; true when the deferred deletion of `plan` was started.
bool work(const RunOptions& o, const Folders& folders, const Ledgers& ledgers, bool optIn, const DeletePlan& plan,
          ProgressState& state) {
  const Switches& sw = o.switches;
  // Processes are stopped before anything is removed, because programs still running can hold
  // their files open.
  KillProcesses(folders, sw.withOllama, optIn);
  state.Set(15, "Removing startup entry…");
  RemoveAutostart();
  state.Set(25, "Updating Apps & Features…");
  RemoveAppsAndFeaturesEntry();
  if (!optIn) {
    LogPreservedLemonadePaths(folders, ledgers);
  } else {
    state.Set(40, "Removing Lemonade Server…");
    // The switch removes Lemonade whatever the ledgers say. Consent given in the prompt covers
    // only what the ledgers record, so a server they do not mention is not uninstalled here.
    if (sw.withLemonade) {
      UninstallLemonadeMSI();
      ForceRemoveLemonadeAssets(folders);
    } else {
      if (ledgers.Records("lemonade")) UninstallLemonadeMSI();
      RemoveTolvaneInstalledLemonadeAssets(folders, ledgers);
    }
    state.Set(60, "Removing downloaded models…");
    RemoveTolvaneInstalledModels(folders, ledgers);
    if (ledgers.Records("git")) {
      state.Set(75, "Removing Git…");
      UninstallGit();
    }
  }
  state.Set(85, "Scheduling final cleanup…");
  // An empty installDir means Run already logged that the system package keeps the folder, so this
  // message is left for protected folders.
  if (!plan.removeInstallFolder && !plan.installDir.empty()) {
    LogLine("[INFO] install folder \"" + folders.installDir +
            "\" is a known user/system folder — removing shipped items only, leaving the folder in place");
  }
  // This comes last because the deferred deletion waits for this process to end. An unset function
  // counts as a failed start.
  if (o.startDeferredDelete && o.startDeferredDelete(plan)) {
    state.Set(100, "Uninstall complete. Final cleanup finishes in the background.");
    return true;
  }
  // Saying "complete" here would leave the user believing the folders go.
  for (const std::string& left : PlanTargets(plan)) LogLine("[ERROR] cleanup: not deleted, still on disk: " + left);
  state.Set(100, "Uninstall incomplete: the final cleanup could not be started.");
  return false;
}

}  // namespace

int Run(const RunOptions& o) {
  if (o.installDir.empty()) {
    LogLine("could not resolve install dir; nothing rmdir'd");
    return 2;
  }
  const Folders folders = ResolveFolders(o.installDir);
  // Both refusals come before LoadLedgers, which can already set a damaged ledger aside.
  if (auto marker = LooksLikeDevTree(folders.installDir)) {
    alert(o.dialogs, kCaption, DevTreeAlertText(*marker));
    return 0;
  }
  if (auto hazard = DetectNodeSymlinkHazard(folders.installDir, folders.appDataDir)) {
    alert(o.dialogs, kRefusedCaption, NodeSymlinkAlertText(hazard->path, hazard->target));
    return 0;
  }
  const Switches& sw = o.switches;
  // Without the switch, only the second prompt can turn this on, so a silent run without it leaves
  // Lemonade, the models and Git in place.
  bool optIn = sw.withLemonade;
  const Ledgers ledgers = LoadLedgers(folders.appDataDir);
  if (!ledgers.unreadable.empty() && !sw.silent && o.dialogs != nullptr) {
    alert(o.dialogs, kCaption, UnreadableLedgerText(ledgers.unreadable));
  }
  if (!sw.silent && !sw.withLemonade && o.dialogs != nullptr) {
    const FolderLabels labels =
        LabelsFor(folders.appDataDir, folders.openclawStateDir, folders.ollamaInstallDir, folders.ollamaModelsDir);
    if (!o.dialogs->Confirm(kCaption, ConfirmText(sw.withOllama, labels))) return 0;
    const std::vector<std::string> models = ledgers.LemonadeModels();
    // The second question is asked only when the ledgers record something to offer; otherwise
    // optIn stays false.
    if (!models.empty() || ledgers.Records("lemonade") || ledgers.Records("git")) {
      optIn = o.dialogs->Confirm(kOptInCaption, OptInText(models, ledgers.Records("lemonade"), ledgers.Records("git")));
    }
  }

  // This stays null in silent runs, without a factory, or when the factory returns none; the work
  // is done all the same.
  std::unique_ptr<ProgressWindow> window;
  if (!sw.silent && o.newProgressWindow) {
    window = o.newProgressWindow();
    if (window) window->Start(kProgressTitle);
  }
  DeletePlan plan = BuildDeletePlan(folders, sw.withOllama);
  // Only the install folder's part is taken out of the plan; the data folders are still deleted.
  if (platform::SystemPackageHolds(folders.installDir)) {
    // The system's package manager put the program there and takes it away.
    plan.installDir.clear();
    plan.items.clear();
    plan.removeInstallFolder = false;
    LogLine(fmt::format("[INFO] the program's folder {} belongs to the {} package and stays; remove the package "
                        "with: sudo apt remove {}",
                        folders.installDir, platform::kSystemPackageName, platform::kSystemPackageName));
  }
  ProgressState state;
  std::atomic<bool> done{false};
  bool started = false;
  // The task captures locals by reference, so it must be joined before Run returns. The join also
  // makes the plain bool started readable here without a lock.
  std::thread task([&] {
    started = work(o, folders, ledgers, optIn, plan, state);
    done = true;
  });
  DriveUntil(window.get(), done, state);
  task.join();
  if (window) {
    std::this_thread::sleep_for(o.finalPause);
    window->Stop();
  }
  if (started) return 0;
  // PlanTargets is asked again so that the message names what is on disk now.
  if (!sw.silent && o.dialogs != nullptr) {
    o.dialogs->Alert(kCaption, CleanupFailedText(PlanTargets(plan)));
  }
  return 1;
}

}  // namespace uninstaller
