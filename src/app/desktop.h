// The desktop program's start-up and its run until the user quits.
#pragma once

#include "openclaw/paths.h"

namespace app {

// Opens the log, takes the single-instance lock, checks the bundled
// runtime, loads the settings, then runs until asked to terminate. A
// second instance logs one line and returns at once.
void RunDesktop(const openclaw::Paths& paths);

}  // namespace app
