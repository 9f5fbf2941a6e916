// The pages in an app window of an installed browser (Edge or Chrome
// started with --app= and a profile of the program's own: no tabs, no
// address bar), carried by the browser shell's loopback server and bridge.
// What Windows gets as its window, where no web view can be embedded.
//
// The browser is handed a one-time address, never the shell's token (any
// local user can read a command line). Whether the window is still there
// is read two ways: the browser process ends, or the page's event stream
// goes away and does not come back within `goneAfter`. A browser that ends
// within `handOffWithin` of its start has passed the window to a browser
// already running on the profile; from then on the stream alone tells.
// A closed window is what the window manager's close button means in the
// program: the before-close hook runs (it hides), the program goes on in
// the tray, and Show starts the window again on the state the bridge
// holds. Without such a browser, or when it cannot be started, the pages
// open in the default browser and only their stream is followed.
//
// Thread safety: Run runs on the calling thread until Quit; every other
// operation may be called from any thread. mu_ guards the window's state
// (browser_, open_, pageSeen_, pages_, the times, quitting_); no lock is
// held while a browser starts or is ended. inner_ (the browser shell that
// serves the pages) and hooks_ are set by Run before the start-up hook and
// read-only after; before Run, events are dropped.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "browsershell/browser_shell.h"
#include "platform/app_browser.h"
#include "platform/process.h"
#include "windowshell/windowshell.h"

namespace windowshell {

struct AppWindowOptions {
  // The browser for the app window; nullopt: the default browser.
  std::optional<platform::AppBrowser> browser;
  // The browser's profile of our own (its --user-data-dir).
  std::string profileDir;
  std::vector<std::string> connectTo;
  std::chrono::milliseconds handOffWithin{5000};
  std::chrono::milliseconds goneAfter{4000};
  // How long a started window may take to connect its page before it
  // counts as never shown (Show may then start it again).
  std::chrono::milliseconds connectWithin{60000};
  // How the default browser opens an address.
  std::function<base::Status(std::string_view)> openDefault = platform::OpenWithDefaultHandler;
};

// The browser's arguments for an app window on `address`.
std::vector<std::string> AppWindowArguments(const std::string& address, const std::string& profileDir,
                                            int width, int height);

class AppWindowShell final : public WindowShell, public std::enable_shared_from_this<AppWindowShell> {
 public:
  explicit AppWindowShell(AppWindowOptions options);

  base::Status Run(const shell::WindowOptions& options, const shell::Hooks& hooks,
                   shell::Dispatch dispatch) override;
  void Emit(std::string_view name, const std::optional<nlohmann::json>& payload) override;
  // Starts the window again when it was closed; nothing while it shows.
  void Show() override;
  // Ends the browser window this shell started.
  void Hide() override;
  void Quit() override;
  base::Status OpenURL(std::string_view url) override;
  base::Result<std::string> OpenFileDialog(std::string_view title) override;
  void RequestClose() override;

  // Whether the window is there as far as the shell can tell.
  bool WindowOpen();

 private:
  using Clock = std::chrono::steady_clock;

  void open();
  void watch();
  void onPages(int pages);
  // The window has gone: logs why and runs the before-close hook.
  void closed(const std::string& why);
  // Ends our browser process, if any, outside the lock.
  void endBrowser();

  AppWindowOptions options_;
  shell::WindowOptions window_;                       // set by Run
  shell::Hooks hooks_;                                // set by Run
  std::shared_ptr<browsershell::BrowserShell> inner_;  // set by Run

  std::mutex mu_;
  std::condition_variable wake_;
  std::optional<platform::Child> browser_;  // guarded by mu_
  bool open_ = false;                       // guarded by mu_
  bool pageSeen_ = false;                   // guarded by mu_: since the window opened
  bool painted_ = false;                    // guarded by mu_: a page was seen once in this run
  int pages_ = 0;                           // guarded by mu_: pages holding a stream
  Clock::time_point openedAt_;              // guarded by mu_
  Clock::time_point pagesGoneAt_;           // guarded by mu_
  bool quitting_ = false;                   // guarded by mu_
};

}  // namespace windowshell
