// The GTK half of the Linux desktop, the WebKitGTK window and the
// AppIndicator tray, lives in a module beside the program
// ("tnd-desktop.so"). The program opens it when it is about to show a
// window, so that a program without a display maps no GTK, WebKit or tray
// library at all. The module uses the program's own functions (the log,
// the embedded pages), which the program exports to it.
//
// Thread safety: LoadDesktopModule may be called from any thread; the
// module is opened once and stays loaded.
#pragma once

#include <memory>
#include <string_view>

#include "base/error.h"

namespace windowshell {
struct Options;
class WindowShell;
}  // namespace windowshell
namespace tray {
class Tray;
}  // namespace tray

namespace gtkdesktop {

// The module's file name, looked for beside the program.
inline constexpr std::string_view kModuleFile = "tnd-desktop.so";
// The name of the module's one export, a function returning its table.
inline constexpr const char* kEntryName = "tnd_desktop_module";
// Raised whenever the table below changes, so that a module left from
// another build is refused rather than called wrongly.
inline constexpr int kModuleAbi = 1;

struct DesktopModule {
  int abi = kModuleAbi;
  std::shared_ptr<windowshell::WindowShell> (*newWindowShell)(const windowshell::Options& options);
  std::shared_ptr<tray::Tray> (*newTray)();
};

using EntryFunction = const DesktopModule* (*)();

// The module beside the running program, loaded on first use; the error
// (no such file, a library it needs missing, another build's module) is
// the same on every later call.
base::Result<const DesktopModule*> LoadDesktopModule();

}  // namespace gtkdesktop
