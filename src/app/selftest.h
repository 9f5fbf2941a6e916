// Hands a headless self-test run its options and returns its exit code.
#pragma once

#include "app/command_line.h"
#include "openclaw/paths.h"

namespace app {

// Exit code of the self-test run selected by `cl.mode`.
int RunSelfTest(const CommandLine& cl, const openclaw::Paths& paths);

}  // namespace app
