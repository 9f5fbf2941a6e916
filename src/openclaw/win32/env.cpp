
/*
 * Supplies Windows values for an environment: system folders with a SystemRoot entry, names of
 * variables to copy, and paths where git.exe may lie. Environment variables are read afresh on
 * each call, and nothing here checks that a path exists.
 */
#include <fmt/format.h>

#include "base/files.h"
#include "openclaw/env.h"
#include "platform/environment.h"

namespace openclaw::envdetail {
namespace {

constexpr std::string_view kCopied[] = {
    "SystemDrive", "APPDATA", "LOCALAPPDATA", "USERPROFILE", "HOMEDRIVE", "HOMEPATH", "TEMP",
    "TMP", "PATHEXT", "COMSPEC", "NUMBER_OF_PROCESSORS", "PROCESSOR_ARCHITECTURE",
    "PROCESSOR_IDENTIFIER"};

std::string systemRoot() {
  std::string root = platform::GetEnvOr("SystemRoot");
  // Unset and empty both arrive as "", so either one falls back to the usual folder.
  return root.empty() ? "C:\\Windows" : root;
}

}  // namespace

SystemLayout systemLayout() {
  const std::string root = systemRoot();
  return {.folders = {base::JoinPath({root, "System32"}), root,
                      base::JoinPath({root, "System32", "Wbem"}),
                      base::JoinPath({root, "System32", "WindowsPowerShell", "v1.0"})},
          .entries = {fmt::format("SystemRoot={}", root)}};
}

// The span views a constant static array, so it stays valid after the call.
std::span<const std::string_view> copiedVariables() { return kCopied; }

std::vector<std::string> gitCandidates() {
  std::vector<std::string> candidates = {
      "C:\\Program Files\\Git\\cmd\\git.exe", "C:\\Program Files\\Git\\bin\\git.exe",
      "C:\\Program Files (x86)\\Git\\cmd\\git.exe", "C:\\Program Files (x86)\\Git\\bin\\git.exe"};
  // Where a per-user Git install puts it.
  if (const std::string local = platform::GetEnvOr("LOCALAPPDATA"); !local.empty()) {
    // Appended last, after the machine-wide paths; skipped without LOCALAPPDATA, since the path
    // would then have no user folder to start from.
    candidates.push_back(base::JoinPath({local, "Programs", "Git", "cmd", "git.exe"}));
  }
  return candidates;
}

}  // namespace openclaw::envdetail
