// What the modules' parts offer their entries: the window (the window's
// module), the tray (the tray's), and the GTK loop each runs on.
#pragma once

#include <functional>
#include <memory>

#include "tray/tray.h"
#include "windowshell/windowshell.h"

namespace gtkdesktop {

std::shared_ptr<windowshell::WindowShell> NewWebKitShell(const windowshell::Options& options);
std::shared_ptr<tray::Tray> NewAppIndicatorTray();

// Runs `f` once on the thread of this process's GTK loop, after the work
// handed over before it.
void RunOnLoop(std::function<void()> f);

}  // namespace gtkdesktop
