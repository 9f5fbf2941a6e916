/*
 * Manages a program's start at login through a value under the current user's Run registry key.
 * Registering overwrites the value of that name, unregistering deletes it, and LoginItemCommand
 * reads it back as stored, quotes included.
 */
#include "platform/login_item.h"

#include <windows.h>

#include "platform/win32/wide.h"

namespace platform {
namespace {

constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

}  // namespace

base::Status RegisterLoginItem(std::string_view name, std::string_view exe_path) {
  HKEY key = nullptr;
  LSTATUS rc = RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0,
                               KEY_SET_VALUE, nullptr, &key, nullptr);
  if (rc != ERROR_SUCCESS) {
    return std::unexpected(win32::ErrorFromCode("open Run key", static_cast<DWORD>(rc)));
  }
  // Quoted so that a path with spaces is read as one program.
  const std::wstring value = L"\"" + win32::Widen(exe_path) + L"\"";
  // The registry wants the size in bytes with the terminator: "C:\a.exe" with its quotes is 10
  // characters, so 22 bytes.
  rc = RegSetValueExW(key, win32::Widen(name).c_str(), 0, REG_SZ,
                      reinterpret_cast<const BYTE*>(value.c_str()),
                      static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) {
    return std::unexpected(win32::ErrorFromCode("set Run value", static_cast<DWORD>(rc)));
  }
  return {};
}

base::Status UnregisterLoginItem(std::string_view name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_SET_VALUE, &key) !=
      ERROR_SUCCESS) {
    return {};  // no key, nothing to remove
  }
  const LSTATUS rc = RegDeleteValueW(key, win32::Widen(name).c_str());
  RegCloseKey(key);
  // A value that is already gone counts as success, so unregistering twice does no harm.
  if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) {
    return std::unexpected(
        win32::ErrorFromCode("delete Run value", static_cast<DWORD>(rc)));
  }
  return {};
}

base::Result<std::string> LoginItemCommand(std::string_view name) {
  const std::wstring wname = win32::Widen(name);
  DWORD bytes = 0;
  // With no buffer, this call only reports the size needed; the second call fetches the text.
  LSTATUS rc = RegGetValueW(HKEY_CURRENT_USER, kRunKey, wname.c_str(),
                            RRF_RT_REG_SZ, nullptr, nullptr, &bytes);
  // Not being registered is an ordinary answer, given as an empty string.
  if (rc == ERROR_FILE_NOT_FOUND) return std::string();
  if (rc != ERROR_SUCCESS) {
    return std::unexpected(win32::ErrorFromCode("read Run value", static_cast<DWORD>(rc)));
  }
  std::wstring value(bytes / sizeof(wchar_t), L'\0');
  rc = RegGetValueW(HKEY_CURRENT_USER, kRunKey, wname.c_str(), RRF_RT_REG_SZ,
                    nullptr, value.data(), &bytes);
  if (rc != ERROR_SUCCESS) {
    return std::unexpected(win32::ErrorFromCode("read Run value", static_cast<DWORD>(rc)));
  }
  // The reported size includes the terminator, which must not end up inside the returned string.
  value.resize(wcsnlen(value.c_str(), value.size()));
  return win32::Narrow(value);
}

}  // namespace platform
