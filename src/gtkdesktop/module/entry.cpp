// The module's one export: the table the program reaches the window and
// the tray through.
#include "gtkdesktop/desktop_module.h"
#include "gtkdesktop/module/module_parts.h"

extern "C" __attribute__((visibility("default"))) const gtkdesktop::DesktopModule* tnd_desktop_module() {
  static const gtkdesktop::DesktopModule table{
      .newWindowShell = &gtkdesktop::NewWebKitShell,
      .newTray = &gtkdesktop::NewAppIndicatorTray,
  };
  return &table;
}
