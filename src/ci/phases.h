// Install phases and exit codes of the self-test runs: which phase an
// install progress line belongs to, the phases in order, and the exit code
// that names a failed phase or hop. Pure functions.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace ci {

// "git", "lemonade", "lemonade-ctx", "lemonade-backend", "npm-openclaw",
// "hardened-config", "apps-and-features", "install-ledger".
std::span<const std::string_view> PhaseSequence();

// The phase a progress line belongs to, or "" (lines of no phase leave the
// current one open).
std::string ClassifyLine(std::string_view line);

// 20 to 26 for the phases that can fail, 30 for any other name, 0 for "".
int ExitCodeForFailedPhase(std::string_view name);
// 40 to 45 for the smoke run's named failures, 30 for any other, 0 for "".
int SmokeExitCode(std::string_view name);

}  // namespace ci
