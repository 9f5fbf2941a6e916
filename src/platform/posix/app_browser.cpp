#include "platform/app_browser.h"

namespace platform {

// Linux has the WebKitGTK window; no browser is looked for.
std::optional<AppBrowser> FindAppBrowser(std::vector<std::string>* passed) {
  if (passed) passed->push_back("no app-window browser is looked for on this system");
  return std::nullopt;
}

}  // namespace platform
