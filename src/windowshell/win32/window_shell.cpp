#include <fmt/format.h>

#include "base/log.h"
#include "platform/app_browser.h"
#include "windowshell/app_window.h"
#include "windowshell/windowshell.h"

namespace windowshell {

// Every Windows session has a desktop to show a window on.
bool DisplayAvailable() { return true; }

void PrepareEnvironment() {}

// The app window is a browser's process, started by the shell itself.
std::optional<int> RunAsWindowHost(int, char**, std::function<const assets::Asset*(std::string_view)>) {
  return std::nullopt;
}

// The window is an app window of Edge or Chrome; without either, the
// default browser.
std::shared_ptr<WindowShell> NewWindowShell(Options options) {
  std::vector<std::string> passed;
  auto browser = platform::FindAppBrowser(&passed);
  for (const auto& why : passed) base::Logf("app window: passed over {}", why);
  if (browser) {
    base::Logf("app window: {} {} ({}, found in {})", browser->name,
               browser->version.empty() ? "(version unknown)" : browser->version, browser->exe, browser->foundIn);
  } else {
    base::Logf("app window: neither Edge nor Chrome is installed; the pages open in the default browser");
  }
  return std::make_shared<AppWindowShell>(AppWindowOptions{
      .browser = std::move(browser), .profileDir = options.profileDir, .connectTo = options.connectTo});
}

}  // namespace windowshell
