// The window module's one export: the table the window's process reaches
// the WebKitGTK window through.
#include "gtkdesktop/desktop_module.h"
#include "gtkdesktop/module/module_parts.h"

extern "C" __attribute__((visibility("default"))) const gtkdesktop::WindowModule* tnd_window_module() {
  static const gtkdesktop::WindowModule table{.newWindowShell = &gtkdesktop::NewWebKitShell};
  return &table;
}
