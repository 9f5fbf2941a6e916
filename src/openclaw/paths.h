// The desktop program's own locations, derived from the folder of the
// running executable and the user's local application data folder. The
// record is computed once at start and passed by value.
#pragma once

#include <string>
#include <string_view>

namespace openclaw {

struct Paths {
  std::string InstallDir;    // folder of the running executable
  std::string NodeExe;       // <InstallDir>/node/node(.exe)
  std::string NpmCli;        // <InstallDir>/node/node_modules/npm/bin/npm-cli.js
  std::string VcRuntimeDir;  // <InstallDir>/vcruntime
  std::string AppDir;        // <LOCALAPPDATA>/Tolvane/Openclaw
  std::string OpenclawDir;   // <AppDir>/openclaw, the agent's npm prefix
  std::string ConfigPath;    // <AppDir>/config/openclaw.json
  std::string CacheDir;      // <AppDir>/cache
  bool operator==(const Paths&) const = default;
};

// Computes the layout from the environment and the executable's location.
Paths DefaultPaths();

// The executable's folder with symbolic links resolved; "." when the
// executable's path cannot be obtained.
std::string installDirOrCwd();

// <CacheDir>/GitSetup-<version>.exe, or "" when either is empty.
std::string GitSetupCachePath(std::string_view version, const Paths& p);
// <CacheDir>/LemonadeSetup-<version>.msi, or "" when either is empty.
std::string LemonadeSetupCachePath(std::string_view version, const Paths& p);

struct LedgerPaths {
  std::string models;   // <AppDir>/config/installed-models.json
  std::string daemons;  // <AppDir>/config/installed-daemons.json
};
LedgerPaths installLedgerPaths(const Paths& p);

}  // namespace openclaw
