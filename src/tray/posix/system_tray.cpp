#include "gtkdesktop/desktop_module.h"
#include "gtkdesktop/session.h"
#include "tray/tray.h"

namespace tray {

bool NeedsWindowLoop() { return true; }

std::shared_ptr<Tray> NewSystemTray(std::string* whyNot) {
  // Without a session bus there is no notification area to register
  // with (and GTK would start a bus of its own that outlives us).
  if (!gtkdesktop::SessionBusAvailable()) {
    if (whyNot) *whyNot = "no D-Bus session";
    return nullptr;
  }
  auto module = gtkdesktop::LoadTrayModule();
  if (!module) {
    if (whyNot) *whyNot = module.error().Message();
    return nullptr;
  }
  return (*module)->newTray();
}

}  // namespace tray
