#include "base/files.h"
#include "base/log.h"
#include "gtkdesktop/desktop_module.h"
#include "gtkdesktop/session.h"
#include "platform/environment.h"
#include "windowshell/posix/hosted_window.h"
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
  // WebKit looks for the GPU's render node to hand to its web process, and
  // finds it by opening an EGL display in the program: Mesa's whole GL stack
  // with LLVM, about 24 MB, for buffers the unaccelerated pages never ask
  // for. A name that matches no device is what a machine without a GPU
  // gives it anyway; the web process then draws as before.
  if (!platform::GetEnv("WEBKIT_WEB_RENDER_DEVICE_FILE")) platform::SetEnv("WEBKIT_WEB_RENDER_DEVICE_FILE", "none");
  // GTK probes GLX when it opens the display, loading the same GL stack
  // (about 25 MB, and half a second before the window maps) for a window
  // whose one child is the web view, which hands us plain pictures.
  if (!platform::GetEnv("GDK_GL")) platform::SetEnv("GDK_GL", "disable");
}

std::shared_ptr<WindowShell> NewWindowShell(Options options) {
  // The module is loaded by the window's own process; here it is only
  // looked for, so that a program unpacked without it serves its pages
  // to the browser instead.
  auto module = gtkdesktop::ModulePath(gtkdesktop::kWindowModuleFile);
  if (!module || !base::Exists(*module)) {
    base::Logf("window: none (no window module {})", module ? *module : module.error().Message());
    return nullptr;
  }
  return std::make_shared<posix::HostedWindowShell>(std::move(options));
}

}  // namespace windowshell
