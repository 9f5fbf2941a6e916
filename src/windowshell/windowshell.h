// The desktop window that carries the program's pages: on Linux a GTK 3
// window with a WebKitGTK view in a process of its own (posix/
// hosted_window.h), the pages served from memory through the "tnd:"
// scheme (no file on disk, no network port), page calls as WebKit script
// messages answered with replies, events delivered by evaluating script.
// On Windows an app window of Edge or Chrome over the browser shell's
// loopback bridge (app_window.h).
//
// Thread safety: Run owns the calling thread until Quit (on Linux it runs
// the tray's GTK loop there); every other operation may be called from any
// thread. Page calls run on worker threads the shell owns.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "assets/assets.h"
#include "shell/host.h"

namespace windowshell {

struct Options {
  // Where the pages come from (the embedded ones unless a test says).
  std::function<const assets::Asset*(std::string_view path)> find = assets::Find;
  // Addresses beyond the pages' own that their scripts may fetch (the
  // chat adapter's model list, which the wizard probes).
  std::vector<std::string> connectTo;
  // Where an app-window browser keeps the profile of our own (Windows).
  std::string profileDir;
  // How long a window hidden in the tray keeps its page (and the engine's
  // processes behind it) for a quick reopen; then they are ended and made
  // again when the window is asked for.
  std::chrono::milliseconds releaseAfter = std::chrono::seconds(30);
  // Where the window's own process writes its lines (the program's log);
  // "": nowhere (Linux).
  std::string logFile;
};

// True when a window can be shown here (a display to connect to).
bool DisplayAvailable();

// Settles what the window's toolkit reads from the environment (Linux:
// that a session without a D-Bus bus has none, so that GTK and WebKit do
// not start their own). It changes the environment: call it before any
// thread starts.
void PrepareEnvironment();

// Whether a link the pages follow may leave for the user's browser: an
// http or https address (never file:, a custom scheme or a program's).
bool IsWebLink(std::string_view uri);

class WindowShell : public shell::Host {
 public:
  // Asks the window to close as the window manager's close button does
  // (the before-close hook decides).
  virtual void RequestClose() = 0;
};

// The window shell, or nullptr (with the reason logged) when it cannot be
// made here (Linux: no window module beside the program).
std::shared_ptr<WindowShell> NewWindowShell(Options options = {});

// When this process was started as the window's own process (Linux: the
// program's executable, started by its window shell), runs it to its end,
// its pages from `find`, and returns its exit status; nullopt for every
// other start.
std::optional<int> RunAsWindowHost(int argc, char** argv,
                                   std::function<const assets::Asset*(std::string_view path)> find = assets::Find);

}  // namespace windowshell
