#include "base/log.h"
#include "gtkdesktop/desktop_module.h"
#include "platform/environment.h"
#include "windowshell/windowshell.h"

namespace windowshell {

bool DisplayAvailable() {
  return !platform::GetEnvOr("DISPLAY").empty() || !platform::GetEnvOr("WAYLAND_DISPLAY").empty();
}

std::shared_ptr<WindowShell> NewWindowShell(Options options) {
  auto module = gtkdesktop::LoadDesktopModule();
  if (!module) {
    base::Logf("window: none ({})", module.error());
    return nullptr;
  }
  return (*module)->newWindowShell(options);
}

}  // namespace windowshell
