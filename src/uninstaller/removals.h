// The work task's steps: ending our processes, removing the login entry
// and the Apps & Features entry, and what the program installed on the
// user's behalf as the ledgers record it. Each step logs or ignores its
// own failures on standard error; none stops the uninstall.
#pragma once

#include <string>
#include <vector>

#include "common/uninstall/ledger.h"
#include "uninstaller/delete_plan.h"

namespace uninstaller {

struct Ledgers {
  uninstall::ModelLedger models;
  uninstall::DaemonLedger daemons;
  // The ids of the LLM server's models, in ledger order.
  std::vector<std::string> LemonadeModels() const { return models.ModelsInstalledByTolvane("lemonade"); }
  bool Records(std::string_view daemon) const { return daemons.WasInstalledByTolvane(daemon); }
  // One line for each ledger that could not be read (a damaged one is
  // kept aside under a dated name): what it recorded stays in place.
  std::vector<std::string> unreadable;
};
// Both ledgers from <appDataDir>/config; a missing file is an empty
// ledger, and so is a damaged or unreadable one, which is also said
// ("[WARN] …" and Ledgers::unreadable).
Ledgers LoadLedgers(const std::string& appDataDir);

// Ends, with what they started, our program and the Node.js processes
// whose executables lie in the install folder; "ollama" and "ollama app"
// only with the Ollama switch; the LLM server's programs only when opted
// in. Then pauses 500 ms so that their files are let go.
void KillProcesses(const Folders& folders, bool withOllama, bool optIn);
// The login start entry.
void RemoveAutostart();
// The Apps & Features entry (and on Linux the application-menu entries).
void RemoveAppsAndFeaturesEntry();

void LogPreservedLemonadePaths(const Folders& folders, const Ledgers& ledgers);
void UninstallLemonadeMSI();
// The server's folders whatever the ledgers say (the forced opt-in).
void ForceRemoveLemonadeAssets(const Folders& folders);
// The server's folders the ledgers account for.
void RemoveTolvaneInstalledLemonadeAssets(const Folders& folders, const Ledgers& ledgers);
// The downloaded folders of the models the ledger records, nothing else
// of the shared model cache.
void RemoveTolvaneInstalledModels(const Folders& folders, const Ledgers& ledgers);
void UninstallGit();

// A diagnostic line on standard error.
void LogLine(const std::string& line);

}  // namespace uninstaller
