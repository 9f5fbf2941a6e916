/*
 * Reads and writes the process environment and reports facts about the process and machine:
 * arguments, executable path, host name and per-user folders. Windows is asked through its
 * wide-character calls, and text is converted at the boundary with Widen and Narrow. Nothing is
 * cached, so a later GetEnv sees what SetEnv stored.
 */
#include "platform/environment.h"

#include <windows.h>
#include <shellapi.h>

#include "platform/win32/wide.h"

namespace platform {

std::optional<std::string> GetEnv(std::string_view name) {
  const std::wstring wname = win32::Widen(name);
  // A zero result alone does not say why, so the old error is cleared first; otherwise a stale
  // code could make an existing variable look missing.
  SetLastError(ERROR_SUCCESS);
  const DWORD needed = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (needed == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring value(needed, L'\0');
  const DWORD n = GetEnvironmentVariableW(wname.c_str(), value.data(), needed);
  // The size query counts the terminator but this call does not: for "abc", needed is 4 and n is
  // 3.
  value.resize(n);
  return win32::Narrow(value);
}

void SetEnv(std::string_view name, const std::optional<std::string>& value) {
  const std::wstring wname = win32::Widen(name);
  if (value) {
    SetEnvironmentVariableW(wname.c_str(), win32::Widen(*value).c_str());
  } else {
    SetEnvironmentVariableW(wname.c_str(), nullptr);
  }
}

std::vector<std::string> Environment() {
  std::vector<std::string> out;
  wchar_t* block = GetEnvironmentStringsW();
  if (block == nullptr) return out;
  for (const wchar_t* p = block; *p != L'\0';) {
    const std::wstring_view entry(p);
    // Entries starting with '=' are the per-drive current folders.
    if (entry.front() != L'=') out.push_back(win32::Narrow(entry));
    // Steps over the entry and its terminator: "A=1" has 3 characters, so p moves by 4. An empty
    // entry ends the block.
    p += entry.size() + 1;
  }
  FreeEnvironmentStringsW(block);
  return out;
}

std::string LocalAppDataDir() { return GetEnvOr("LOCALAPPDATA"); }
std::string UserProfileDir() { return GetEnvOr("USERPROFILE"); }
std::string UserConfigDir() { return GetEnvOr("APPDATA"); }

std::vector<std::string> CommandLineArgs(int, char**) {
  std::vector<std::string> out;
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr) return out;
  for (int i = 1; i < argc; ++i) out.push_back(win32::Narrow(argv[i]));
  LocalFree(argv);
  return out;
}

base::Result<std::string> ExecutablePath() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buf.data(),
                                       static_cast<DWORD>(buf.size()));
    if (n == 0) return std::unexpected(win32::LastError("executable path"));
    // A truncated path fills the whole buffer, so only a shorter result is complete. Otherwise the
    // buffer doubles, from 260 to 520 and so on.
    if (n < buf.size()) {
      buf.resize(n);
      return win32::Narrow(buf);
    }
    buf.resize(buf.size() * 2);
  }
}

}  // namespace platform

namespace platform {

std::string HostName() {
  wchar_t name[256];
  DWORD size = 256;
  if (!GetComputerNameW(name, &size)) return "";
  return win32::Narrow(std::wstring_view(name, size));
}

}  // namespace platform
