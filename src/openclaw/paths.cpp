/*
 * Builds the program's file locations by joining fixed names onto two roots, the executable's
 * folder and the local application data folder. DefaultPaths fills a record from both, and the
 * cache and ledger functions derive further paths from whatever record they are given.
 */
#include "openclaw/paths.h"

#include <filesystem>
#include <system_error>

#include "base/files.h"
#include "platform/environment.h"

namespace openclaw {
namespace {

std::string cachePath(std::string_view name, std::string_view version,
                      std::string_view ext, const Paths& p) {
  // Without this check an empty version would give a name such as "GitSetup-.exe", and an empty
  // folder a path relative to the working folder.
  if (version.empty() || p.CacheDir.empty()) return "";
  return base::JoinPath(
      {p.CacheDir, fmt::format("{}-{}{}", name, version, ext)});
}

}  // namespace

std::string installDirOrCwd() {
  auto exe = platform::ExecutablePath();
  if (!exe) return ".";
  std::error_code ec;
  // If the links cannot be resolved, the path as reported is used, so the result is still the
  // executable's folder.
  const auto resolved = std::filesystem::canonical(base::FsPath(*exe), ec);
  return base::DirName(ec ? *exe : base::PathText(resolved));
}

Paths DefaultPaths() {
  Paths p;
  p.InstallDir = installDirOrCwd();
  p.NodeExe = base::JoinPath({p.InstallDir, "node", platform::ExeName("node")});
  p.NpmCli = base::JoinPath(
      {p.InstallDir, "node", "node_modules", "npm", "bin", "npm-cli.js"});
  p.VcRuntimeDir = base::JoinPath({p.InstallDir, "vcruntime"});
  // Has to be set before the three fields below, which are joined onto it.
  p.AppDir = base::JoinPath({platform::LocalAppDataDir(), "Tolvane", "Openclaw"});
  p.OpenclawDir = base::JoinPath({p.AppDir, "openclaw"});
  p.ConfigPath = base::JoinPath({p.AppDir, "config", "openclaw.json"});
  p.CacheDir = base::JoinPath({p.AppDir, "cache"});
  return p;
}

std::string GitSetupCachePath(std::string_view version, const Paths& p) {
  return cachePath("GitSetup", version, ".exe", p);
}

std::string LemonadeSetupCachePath(std::string_view version, const Paths& p) {
  return cachePath("LemonadeSetup", version, ".msi", p);
}

LedgerPaths installLedgerPaths(const Paths& p) {
  return {.models = base::JoinPath({p.AppDir, "config", "installed-models.json"}),
          .daemons = base::JoinPath({p.AppDir, "config", "installed-daemons.json"})};
}

}  // namespace openclaw
