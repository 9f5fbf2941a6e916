// The prompt-mode patch: on the NPU backend the agent's compiled scripts
// are edited so that the prompt mode is always "none"; every changed file
// keeps a byte-exact backup beside it (<file>.bak.npupatch, never
// overwritten), and unpatching writes the backups back. Only files ending
// exactly in ".js" are touched. Nothing fails as a whole: each problem
// becomes an error line and the other files are still processed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "openclaw/paths.h"

namespace openclaw {

inline constexpr std::string_view kPatchBackupSuffix = ".bak.npupatch";

// <OpenclawDir>/node_modules/openclaw/dist
std::string OpenclawDistDir(const Paths& paths);

struct PatchReport {
  int scanned = 0;  // .js files visited
  int changed = 0;  // files rewritten
  int hits = 0;     // occurrences replaced
  int alreadyPatched = 0;  // files that hold the patched form already
  std::vector<std::string> errors;
  // Scripts were found but none holds what the patch replaces, patched or
  // not: a release of the agent that no longer says it that way.
  bool AnchorsMissing() const { return scanned > 0 && hits == 0 && alreadyPatched == 0; }
};

struct UnpatchReport {
  int scanned = 0;   // backups found
  int restored = 0;  // backups written back
  std::vector<std::string> errors;
};

PatchReport PatchPromptMode(std::string_view distDir);
UnpatchReport UnpatchPromptMode(std::string_view distDir);

}  // namespace openclaw
