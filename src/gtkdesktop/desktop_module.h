// The GTK half of the Linux desktop lives in two modules beside the
// program. The tray's ("tnd-tray.so": GTK and Ayatana AppIndicator) is
// opened by the program when it shows a window, and stays while it waits
// in the tray. The window's ("tnd-window.so": GTK and WebKitGTK) is opened
// only by the window's own process (windowshell's host), which ends with
// the view: the engine's libraries never map into the program. A program
// without a display opens neither. The modules use the program's own
// functions (the log, the embedded pages), which the program exports.
//
// Thread safety: the loaders may be called from any thread; each module
// is opened once and stays loaded.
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

// The modules' file names, looked for beside the program.
inline constexpr std::string_view kTrayModuleFile = "tnd-tray.so";
inline constexpr std::string_view kWindowModuleFile = "tnd-window.so";
// The names of their one export each, a function returning the table.
inline constexpr const char* kTrayEntryName = "tnd_tray_module";
inline constexpr const char* kWindowEntryName = "tnd_window_module";
// Raised whenever a table below changes, so that a module left from
// another build is refused rather than called wrongly.
inline constexpr int kModuleAbi = 2;

struct TrayModule {
  int abi = kModuleAbi;
  std::shared_ptr<tray::Tray> (*newTray)();
  // The GTK loop the tray lives on, run on the thread that started the
  // tray until quitLoop (any thread, before or while it runs).
  void (*runLoop)();
  void (*quitLoop)();
};

struct WindowModule {
  int abi = kModuleAbi;
  // The window in this process: its Run runs the GTK loop.
  std::shared_ptr<windowshell::WindowShell> (*newWindowShell)(const windowshell::Options& options);
};

// The module beside the running program, loaded on first use; the error
// (no such file, a library it needs missing, another build's module) is
// the same on every later call.
base::Result<const TrayModule*> LoadTrayModule();
base::Result<const WindowModule*> LoadWindowModule();
// The tray's module when LoadTrayModule has loaded it, else nullptr.
const TrayModule* LoadedTrayModule();

// The path a module of this name has beside the running program.
base::Result<std::string> ModulePath(std::string_view file);

}  // namespace gtkdesktop
