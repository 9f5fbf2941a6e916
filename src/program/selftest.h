// The headless self-test runs (--ci-install, --ci-smoke, --ci-agent):
// each builds its own App as start-up does, prints progress lines to
// standard output, stops what it started and returns an exit code that
// names the failed step.
#pragma once

#include <string>

#include "app/command_line.h"
#include "openclaw/paths.h"

namespace program {

// Exit code of the run selected by `cl.mode`.
int RunSelfTest(const app::CommandLine& cl, const openclaw::Paths& paths);

int runCIInstall(const openclaw::Paths& paths);
int runCISmoke(std::int64_t probeTimeout, const openclaw::Paths& paths);
int runCIAgent(const std::string& message, const std::string& expectDeleted, const std::string& expectPresent,
               std::int64_t probeTimeout, const openclaw::Paths& paths);

}  // namespace program
