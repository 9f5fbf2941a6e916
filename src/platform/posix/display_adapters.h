// The Linux display-adapter listing over a given sysfs PCI folder and PCI
// id database, so tests can point it at a folder of their own.
#pragma once

#include <string>
#include <string_view>

namespace platform::posix {

std::string DisplayAdapterLinesFrom(std::string_view pci_devices_dir, std::string_view pci_ids_path);

}  // namespace platform::posix
