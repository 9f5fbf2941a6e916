// The desktop program's start-up and its run until the user quits.
#pragma once

#include "openclaw/paths.h"

namespace program {

// Opens the log, takes the single-instance lock, checks the bundled
// runtime, loads the settings, wires the App and runs the shell (the
// window when a display is there, the browser shell otherwise) until the
// program quits. A second instance logs one line and returns at once.
// `demo`: the install takes the stand-in LLM server shipped beside the
// program from a loopback release host of the program's own.
void RunDesktop(const openclaw::Paths& paths, bool demo);

}  // namespace program
