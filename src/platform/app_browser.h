// The installed browser that can carry the program's pages as a window of
// their own (an "app" window: no tabs, no address bar), where the system
// has no embeddable web view of ours.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace platform {

struct AppBrowser {
  std::string name;     // "Microsoft Edge", "Google Chrome"
  std::string exe;      // an existing file
  std::string version;  // from the file's version resource; "" when it has none
  std::string foundIn;  // where it was found, for the log
};

// Edge, then Chrome: each first as the App Paths registry entry of its
// executable (the user's, then the machine's), then in its usual install
// folders. Each candidate passed over adds a line saying why to `passed`.
// nullopt when none is installed (and always on systems without app
// windows of this kind).
std::optional<AppBrowser> FindAppBrowser(std::vector<std::string>* passed);

}  // namespace platform
