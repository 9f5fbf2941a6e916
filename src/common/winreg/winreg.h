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

// The names under which the program lists itself: its Apps & Features key
// and its two application-menu entries (Linux).
inline constexpr std::string_view kProductKeyName = "TolvaneNimboDrovet";
inline constexpr std::string_view kMenuEntryId = "tolvane-nimbo-drovet";
inline constexpr std::string_view kUninstallMenuEntryId = "tolvane-nimbo-drovet-uninstall";

// The two hives read: the current user's and the machine's (on Linux the
// machine's store is read-only and usually absent).
enum class Hive { kCurrentUser, kLocalMachine };

// The values under `keyPath` of `hive` (the current user's when not
// given); an error for which Is(base::ErrNotExist) holds when the key is
// missing.
base::Result<Values> ReadKey(Hive hive, std::string_view keyPath);
base::Result<Values> ReadKey(std::string_view keyPath);
// The names of the keys directly under `keyPath`, in the hive's order; an
// error for which Is(base::ErrNotExist) holds when the key is missing.
base::Result<std::vector<std::string>> SubkeyNames(Hive hive, std::string_view keyPath);
// Deletes `keyPath` of the current user's hive with its values; a missing
// key is not an error. On Linux a store left without keys is removed with
// the folders made for it.
base::Status DeleteKey(std::string_view keyPath);

}  // namespace winreg
