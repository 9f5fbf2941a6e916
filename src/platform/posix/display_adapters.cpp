/*
 * Lists display adapters as "name|PCI\VEN_xxxx&DEV_xxxx" lines, read from sysfs.
 * DisplayAdapterLines picks the first id database that exists and passes it on with the device
 * folder; DisplayAdapterLinesFrom then keeps the display-class devices, normalizes their ids and
 * looks up their names. Unreadable files count as empty text, so a missing database costs only the
 * names.
 */
#include "platform/display_adapters.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include <fmt/format.h>

#include "base/files.h"
#include "base/strings.h"
#include "platform/posix/display_adapters.h"

namespace platform {
namespace posix {
namespace {

// "0x10de\n" -> "10DE"
std::string hexId(std::string_view raw) {
  std::string s(raw.substr(0, raw.find_first_of("\r\n")));
  if (s.starts_with("0x") || s.starts_with("0X")) s.erase(0, 2);
  std::ranges::transform(s, s.begin(), [](unsigned char c) { return std::toupper(c); });
  return s;
}

// The vendor and device names from a pci.ids database ("" when unknown).
std::pair<std::string, std::string> pciNames(std::string_view ids, std::string_view vendor,
                                             std::string_view device) {
  // The database writes ids in lowercase hex, while hexId returns uppercase.
  const std::string v = base::ToLowerASCII(vendor);
  const std::string d = base::ToLowerASCII(device);
  std::string vendor_name, device_name;
  bool in_vendor = false;
  std::size_t pos = 0;
  while (pos < ids.size()) {
    // A last line without a newline ends at ids.size(); pos then passes the end and stops the
    // loop.
    const auto end = std::min(ids.find('\n', pos), ids.size());
    std::string_view line = ids.substr(pos, end - pos);
    pos = end + 1;
    if (line.empty() || line.front() == '#') continue;
    if (line.front() != '\t') {
      // The next unindented line closes the vendor's block; device ids mean nothing outside it.
      if (in_vendor) break;
      if (line.size() > 6 && line.substr(0, 4) == v) {
        in_vendor = true;
        vendor_name = std::string(line.substr(6));
      }
      continue;
    }
    // One tab marks a device, two a subsystem. In "\t7550  Navi 48" the id is at 1 to 4 and the
    // name starts at 7.
    if (in_vendor && line.size() > 7 && line[1] != '\t' && line.substr(1, 4) == d) {
      device_name = std::string(line.substr(7));
      break;
    }
  }
  return {vendor_name, device_name};
}

}  // namespace

std::string DisplayAdapterLinesFrom(std::string_view pci_devices_dir, std::string_view pci_ids_path) {
  const std::string ids = base::ReadFile(pci_ids_path).value_or("");
  std::vector<std::string> devices;
  std::error_code ec;
  // With ec, a folder that can't be opened gives an empty range instead of throwing.
  for (const auto& entry : std::filesystem::directory_iterator(base::FsPath(pci_devices_dir), ec)) {
    devices.push_back(base::PathText(entry.path()));
  }
  // Directory order is unspecified; the fixed-width hex slot names sort as text.
  std::ranges::sort(devices);  // bus order
  std::string out;
  for (const auto& dev : devices) {
    const std::string cls = base::ReadFile(base::JoinPath({dev, "class"})).value_or("");
    // The top byte of the class code is the base class, 03 for display controllers, so "0x030000"
    // passes and "0x060100" doesn't.
    if (!cls.starts_with("0x03")) continue;
    const std::string vendor = hexId(base::ReadFile(base::JoinPath({dev, "vendor"})).value_or(""));
    const std::string device = hexId(base::ReadFile(base::JoinPath({dev, "device"})).value_or(""));
    auto [vendor_name, device_name] = pciNames(ids, vendor, device);
    std::string name;
    if (!device_name.empty()) {
      name = vendor_name.empty() ? device_name : vendor_name + " " + device_name;
    } else {
      name = fmt::format("PCI display controller {}:{}", vendor, device);
    }
    out += fmt::format("{}|PCI\\VEN_{}&DEV_{}\n", name, vendor, device);
  }
  return out;
}

}  // namespace posix

base::Result<std::string> DisplayAdapterLines() {
  for (std::string_view ids : {"/usr/share/misc/pci.ids", "/usr/share/hwdata/pci.ids"}) {
    if (base::Exists(ids)) return posix::DisplayAdapterLinesFrom("/sys/bus/pci/devices", ids);
  }
  return posix::DisplayAdapterLinesFrom("/sys/bus/pci/devices", "");
}

}  // namespace platform
