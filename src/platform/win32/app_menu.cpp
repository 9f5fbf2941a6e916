/*
 * Menu entries do nothing on this platform: adding and removing report success, and the path is
 * empty.
 */
#include "platform/app_menu.h"

namespace platform {

std::string MenuEntryPath(std::string_view) { return ""; }
base::Status AddMenuEntry(const MenuEntry&) { return {}; }
base::Status RemoveMenuEntry(std::string_view) { return {}; }

}  // namespace platform
