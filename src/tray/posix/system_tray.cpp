#include "base/files.h"
#include "gtkdesktop/desktop_module.h"
#include "platform/environment.h"
#include "tray/tray.h"

namespace tray {

bool NeedsWindowLoop() { return true; }

std::shared_ptr<Tray> NewSystemTray(std::string* whyNot) {
  // Without a session bus there is no notification area to register
  // with (and GTK would start a bus of its own that outlives us).
  const std::string bus = platform::GetEnv("DBUS_SESSION_BUS_ADDRESS").value_or("");
  const std::string runtime = platform::GetEnv("XDG_RUNTIME_DIR").value_or("");
  if (bus.empty() && (runtime.empty() || !base::Exists(base::JoinPath({runtime, "bus"})))) {
    if (whyNot) *whyNot = "no D-Bus session";
    return nullptr;
  }
  auto module = gtkdesktop::LoadDesktopModule();
  if (!module) {
    if (whyNot) *whyNot = module.error().Message();
    return nullptr;
  }
  return (*module)->newTray();
}

}  // namespace tray
