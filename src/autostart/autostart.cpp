/*
 * Forwards to the platform's login items under one shared name, so Disable removes what Enable
 * registered.
 */
#include "autostart/autostart.h"

#include "platform/login_item.h"

namespace autostart {

base::Status Enable(std::string_view exe_path) {
  return platform::RegisterLoginItem(kValueName, exe_path);
}

base::Status Disable() { return platform::UnregisterLoginItem(kValueName); }

}  // namespace autostart
