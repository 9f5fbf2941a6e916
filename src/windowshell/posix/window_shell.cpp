#include "base/log.h"
#include "gtkdesktop/desktop_module.h"
#include "gtkdesktop/session.h"
#include "platform/environment.h"
#include "windowshell/windowshell.h"

namespace windowshell {

bool DisplayAvailable() {
  return !platform::GetEnvOr("DISPLAY").empty() || !platform::GetEnvOr("WAYLAND_DISPLAY").empty();
}

void PrepareEnvironment() {
  if (!DisplayAvailable()) return;
  gtkdesktop::DeclareNoSessionBus();
  // The pages are drawn without hardware acceleration (the window's
  // settings), so WebKit's DMA-BUF renderer would carry nothing; left on,
  // it sets up its buffers in the program all the same (about 5 MB).
  if (!platform::GetEnv("WEBKIT_DISABLE_DMABUF_RENDERER")) platform::SetEnv("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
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
