// The desktop session the window and the tray would join.
#pragma once

namespace gtkdesktop {

// Whether the user's session has a D-Bus session bus: the tray's host and
// screen readers are reached through it.
bool SessionBusAvailable();

// Without a session bus, GTK and WebKit would each start one
// (dbus-launch --autolaunch) with an accessibility bus beside it: more
// than a second before the page shows, and daemons left running after
// we end, for nothing, since nobody can listen on a bus no session has.
// This tells them there is none. It changes the environment, so it is
// called before any thread starts.
void DeclareNoSessionBus();

}  // namespace gtkdesktop
