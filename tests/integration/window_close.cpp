// The close button's message, sent as a window manager sends it. Xlib's
// names (Status, None, Bool) stay in this file.
#include <X11/Xlib.h>

#include <string>

namespace desktoptest {

bool SendDeleteWindow(const std::string& display, unsigned long id) {
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) return false;
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = id;
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  const bool sent = XSendEvent(d, id, False, NoEventMask, &e) != 0;
  XCloseDisplay(d);
  return sent;
}

}  // namespace desktoptest
