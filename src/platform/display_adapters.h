// The PC's display adapters as one "Name|hardware id" line each, the form
// Windows' PnP listing gives (hardware id like "PCI\VEN_10DE&DEV_2684...").
// Windows: PowerShell's Get-PnpDevice for present, working display
// devices. Linux: PCI class 0x03 devices from sysfs, named from the PCI id
// database when one is installed. Safe to call from any thread.
#pragma once

#include <string>

#include "base/error.h"

namespace platform {

// The listing, or the error of producing it.
base::Result<std::string> DisplayAdapterLines();

}  // namespace platform
