// The program's entry in the list of installed programs (Apps & Features):
// written under the current user's Uninstall key, read back and deleted by
// the uninstaller. Windows: the registry (HKEY_CURRENT_USER). Linux: a
// registry store of our own, one JSON file per hive in the user's
// configuration folder ("<config>/tolvane-nimbo-drovet/registry/HKCU.json",
// keys to named values), written atomically. Calls from several threads
// are serialised.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"

namespace winreg {

inline constexpr std::string_view kUninstallRoot = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

struct UninstallEntry {
  std::string KeyName;
  std::string DisplayName;
  std::string DisplayVersion;
  std::string Publisher;
  std::string InstallLocation;
  std::string UninstallExe;
  std::string DisplayIcon;
  std::uint32_t EstimatedSizeKB = 0;
  std::string URLInfoAbout;
  std::string HelpLink;
  std::string InstallDate;
};

// A registry value: text (REG_SZ) or a 32-bit number (REG_DWORD).
using Value = std::variant<std::string, std::uint32_t>;
using Values = std::vector<std::pair<std::string, Value>>;

// The values of `entry` in the order they are written; the three
// optional ones only when not empty.
Values UninstallValues(const UninstallEntry& entry);

// "Software\...\Uninstall\<KeyName>"
std::string UninstallKeyPath(std::string_view keyName);

// Creates or opens the entry's key and sets its values in order; at the
// first failure the values already set stay.
base::Status Write(const UninstallEntry& entry);

// The values under `keyPath` of the current user's hive; an error for
// which Is(base::ErrNotExist) holds when the key is missing.
base::Result<Values> ReadKey(std::string_view keyPath);
// Deletes `keyPath` with its values; a missing key is not an error.
base::Status DeleteKey(std::string_view keyPath);

}  // namespace winreg
