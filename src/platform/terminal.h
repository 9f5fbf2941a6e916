// The terminal a program was started from. The Windows program is a
// window program (no console of its own flashes up at a double-click), so
// its lines reach a terminal only when it joins its parent's console.
#pragma once

namespace platform {

// Where standard output goes nowhere yet and the parent process has a
// console, writes standard output and error there. Output already
// redirected (a pipe, a file, a CI log) is kept. Nothing elsewhere than
// Windows.
void AttachParentTerminal();

}  // namespace platform
