// The tray module's one export: the table the program reaches the tray
// and the GTK loop it lives on through.
#include <gtk/gtk.h>

#include "gtkdesktop/desktop_module.h"
#include "gtkdesktop/module/module_parts.h"

extern "C" __attribute__((visibility("default"))) const gtkdesktop::TrayModule* tnd_tray_module() {
  static const gtkdesktop::TrayModule table{
      .newTray = &gtkdesktop::NewAppIndicatorTray,
      .runLoop = [] { gtk_main(); },
      // Handed over, so that a quit asked before the loop runs ends it
      // as soon as it does.
      .quitLoop = [] { gtkdesktop::RunOnLoop([] { gtk_main_quit(); }); },
  };
  return &table;
}
