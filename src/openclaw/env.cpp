/*
 * Combines the platform half of the environment, which envdetail supplies, with folders taken from
 * the caller's Paths. Nothing is cached: each call reads the process environment and looks for Git
 * again, so a change between two calls shows in the second.
 */
#include "openclaw/env.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/files.h"
#include "platform/environment.h"
#include "platform/process.h"

namespace openclaw {

std::string CompileCacheDir(const Paths& paths) { return base::JoinPath({paths.CacheDir, "node-compile-cache"}); }

std::vector<std::string> IsolatedEnv(const Paths& paths) {
  const envdetail::SystemLayout system = envdetail::systemLayout();
  std::vector<std::string> folders{base::DirName(paths.NodeExe)};
  folders.insert(folders.end(), system.folders.begin(), system.folders.end());
  if (!paths.VcRuntimeDir.empty()) folders.push_back(paths.VcRuntimeDir);
  // Git comes last, so a program of the same name in an earlier folder wins.
  if (std::string git = findGitDir(); !git.empty()) folders.push_back(std::move(git));

  std::vector<std::string> env{
      fmt::format("PATH={}", fmt::join(folders, platform::kPathListSeparator))};
  env.insert(env.end(), system.entries.begin(), system.entries.end());
  for (std::string_view name : envdetail::copiedVariables()) {
    // A variable set to nothing is still copied, as "NAME="; only an unset one is skipped.
    if (auto value = platform::GetEnv(name)) env.push_back(fmt::format("{}={}", name, *value));
  }
  if (!paths.CacheDir.empty()) env.push_back(fmt::format("{}={}", kCompileCacheVariable, CompileCacheDir(paths)));
  env.emplace_back(kDisableBonjourEntry);
  return env;
}

std::string findGitDir() {
  if (auto found = platform::FindAllOnPath("git"); found && !found->empty()) {
    return base::DirName(found->front());
  }
  for (const std::string& candidate : envdetail::gitCandidates()) {
    // Candidates are tried in list order and the first that exists wins.
    if (base::Exists(candidate)) return base::DirName(candidate);
  }
  return "";
}

}  // namespace openclaw
