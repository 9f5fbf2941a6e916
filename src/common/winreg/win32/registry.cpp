// The current user's registry hive.
#include <windows.h>

#include <cstring>
#include <vector>

#include "base/files.h"
#include "common/winreg/winreg.h"
#include "platform/win32/wide.h"

namespace winreg {
namespace {

// Writes text as REG_SZ and a number as REG_DWORD; ReadKey returns just these two types.
base::Status setValue(HKEY key, const std::string& name, const Value& value) {
  const std::wstring wname = platform::win32::Widen(name);
  LSTATUS rc;
  if (const auto* text = std::get_if<std::string>(&value)) {
    const std::wstring wtext = platform::win32::Widen(*text);
    // The size is in bytes and includes the terminating null: "abc" is (3 + 1) * 2 = 8 bytes.
    rc = RegSetValueExW(key, wname.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(wtext.c_str()),
                        static_cast<DWORD>((wtext.size() + 1) * sizeof(wchar_t)));
  } else {
    const DWORD number = std::get<std::uint32_t>(value);
    rc = RegSetValueExW(key, wname.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
  }
  if (rc != ERROR_SUCCESS) return std::unexpected(platform::win32::ErrorFromCode("set " + name, static_cast<DWORD>(rc)));
  return {};
}

// On success the caller owns the handle and must close it with RegCloseKey.
base::Result<HKEY> openForReading(Hive hive, std::string_view keyPath) {
  HKEY key = nullptr;
  const std::wstring path = platform::win32::Widen(keyPath);
  const LSTATUS rc = RegOpenKeyExW(hive == Hive::kCurrentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE, path.c_str(),
                                   0, KEY_READ, &key);
  // A missing key gets its own error, so callers can tell "not there" from, say, denied access.
  if (rc == ERROR_FILE_NOT_FOUND) {
    return std::unexpected(base::Error::Wrap("registry key " + std::string(keyPath), base::ErrNotExist));
  }
  if (rc != ERROR_SUCCESS) return std::unexpected(platform::win32::ErrorFromCode("open key", static_cast<DWORD>(rc)));
  return key;
}

}  // namespace

base::Result<std::vector<std::string>> SubkeyNames(Hive hive, std::string_view keyPath) {
  auto opened = openForReading(hive, keyPath);
  if (!opened) return std::unexpected(opened.error());
  std::vector<std::string> names;
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];  // the registry's limit for key names is 255
    // The call takes the buffer size here and returns the name's length without the null, so it
    // must be set anew for each key.
    DWORD nameLen = 256;
    // Subkeys are asked for by index until the call stops succeeding, which is how the end of the
    // list shows.
    if (RegEnumKeyExW(*opened, i, name, &nameLen, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.push_back(platform::win32::Narrow(std::wstring_view(name, nameLen)));
  }
  RegCloseKey(*opened);
  return names;
}

base::Status Write(const UninstallEntry& entry) {
  const std::wstring path = platform::win32::Widen(UninstallKeyPath(entry.KeyName));
  HKEY key = nullptr;
  // This opens the key if it exists and creates it otherwise, so values already there that the
  // entry does not set are kept.
  const LSTATUS rc = RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                     KEY_WRITE, nullptr, &key, nullptr);
  if (rc != ERROR_SUCCESS) {
    return std::unexpected(platform::win32::ErrorFromCode("open uninstall key", static_cast<DWORD>(rc)));
  }
  base::Status status;
  for (const auto& [name, value] : UninstallValues(entry)) {
    status = setValue(key, name, value);
    // The first failure ends the loop but not the function, so the handle is still closed and the
    // failure returned. Values set before it remain in the registry.
    if (!status) break;
  }
  RegCloseKey(key);
  return status;
}

base::Result<Values> ReadKey(Hive hive, std::string_view keyPath) {
  auto opened = openForReading(hive, keyPath);
  if (!opened) return std::unexpected(opened.error());
  HKEY key = *opened;
  LSTATUS rc = ERROR_SUCCESS;
  Values out;
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    DWORD nameLen = 256, type = 0, size = 0;
    // The first call passes no data buffer and learns only the type and the size in bytes; the
    // second fetches the data itself.
    rc = RegEnumValueW(key, i, name, &nameLen, nullptr, &type, nullptr, &size);
    if (rc != ERROR_SUCCESS) break;
    // The extra wide character keeps the buffer from being empty when a value has no data.
    std::vector<BYTE> data(size + sizeof(wchar_t));
    // The first call replaced this with the name's length, which would be too small a buffer size
    // for the second.
    nameLen = 256;
    if (RegEnumValueW(key, i, name, &nameLen, nullptr, &type, data.data(), &size) != ERROR_SUCCESS) break;
    const std::string n = platform::win32::Narrow(std::wstring_view(name, nameLen));
    // The size check ensures that exactly the four bytes copied below are present. Values of other
    // types are skipped.
    if (type == REG_DWORD && size == sizeof(DWORD)) {
      DWORD number = 0;
      std::memcpy(&number, data.data(), sizeof number);
      out.emplace_back(n, static_cast<std::uint32_t>(number));
    } else if (type == REG_SZ) {
      // The stored size normally counts the terminating null: 8 bytes give 4 characters, and "abc"
      // is left once the null is stripped. Text stored without a null is read in full too.
      std::wstring_view text(reinterpret_cast<const wchar_t*>(data.data()), size / sizeof(wchar_t));
      while (!text.empty() && text.back() == L'\0') text.remove_suffix(1);
      out.emplace_back(n, platform::win32::Narrow(text));
    }
  }
  RegCloseKey(key);
  return out;
}

base::Status DeleteKey(std::string_view keyPath) {
  const std::wstring path = platform::win32::Widen(keyPath);
  // The key goes together with its values and everything below it.
  const LSTATUS rc = RegDeleteTreeW(HKEY_CURRENT_USER, path.c_str());
  // An absent key already is the wanted state, so deleting twice succeeds.
  if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) {
    return std::unexpected(platform::win32::ErrorFromCode("delete key", static_cast<DWORD>(rc)));
  }
  return {};
}

}  // namespace winreg
