#include "windowshell/windowshell.h"

namespace windowshell {

// No WebView2 window yet: the program uses the browser shell.
bool DisplayAvailable() { return false; }

std::shared_ptr<WindowShell> NewWindowShell(Options) { return nullptr; }

}  // namespace windowshell
