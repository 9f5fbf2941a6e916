// What the module's parts offer each other and its entry: the window, the
// tray, and the GTK loop they share.
#pragma once

#include <functional>
#include <memory>

#include "tray/tray.h"
#include "windowshell/windowshell.h"

namespace gtkdesktop {

std::shared_ptr<windowshell::WindowShell> NewWebKitShell(const windowshell::Options& options);
std::shared_ptr<tray::Tray> NewAppIndicatorTray();

// Runs `f` once on the thread of the window's GTK loop, after the work
// handed over before it (the tray beside the window uses the same loop).
void RunOnLoop(std::function<void()> f);

}  // namespace gtkdesktop
