/*
 * Looks for an installed browser, taking the candidates in table order, so Edge wins when Chrome
 * is there too. Each is sought first through its App Paths registry entry, the user's before the
 * machine's, then in the usual install folders. A path counts only when it names a regular file.
 * If the caller gives a list, stale registry entries and candidates not found are noted in it.
 */
#include "platform/app_browser.h"

#include <windows.h>

#include <array>
#include <filesystem>
#include <vector>

#include <fmt/format.h>

#include "platform/environment.h"
#include "platform/win32/wide.h"

namespace platform {
namespace {

struct Candidate {
  const char* name;
  const wchar_t* image;  // the App Paths key's name
  // Below %ProgramFiles%, %ProgramFiles(x86)% and %LOCALAPPDATA%.
  const char* folder;
};

constexpr std::array kCandidates = {
    Candidate{"Microsoft Edge", L"msedge.exe", "Microsoft\\Edge\\Application\\msedge.exe"},
    Candidate{"Google Chrome", L"chrome.exe", "Google\\Chrome\\Application\\chrome.exe"},
};

// With the error_code overload a failed lookup does not throw but reads as not a file.
bool isFile(const std::string& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::is_regular_file(win32::Widen(path), ec);
}

// The default value of App Paths\<image> under `root`: the executable's
// full path, environment references expanded, quotes dropped.
std::string appPath(HKEY root, const wchar_t* image) {
  const std::wstring key = std::wstring(L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\") + image;
  DWORD bytes = 0;
  // REG_SZ only: an expandable string is expanded into one on the way.
  const DWORD flags = RRF_RT_REG_SZ;
  // Without a buffer this call only reports the size needed, in bytes; the second call fetches the
  // text.
  if (RegGetValueW(root, key.c_str(), nullptr, flags, nullptr, nullptr, &bytes) != ERROR_SUCCESS) return "";
  // The size is converted from bytes to wide characters, with one to spare: 20 bytes give 10 + 1.
  std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
  if (RegGetValueW(root, key.c_str(), nullptr, flags, nullptr, value.data(), &bytes) != ERROR_SUCCESS) return "";
  // The size includes the terminator, so the text is cut at the first null; otherwise the closing
  // quote would not be the last character in the test below.
  value.resize(wcsnlen(value.c_str(), value.size()));
  if (value.size() >= 2 && value.front() == L'"' && value.back() == L'"') value = value.substr(1, value.size() - 2);
  return win32::Narrow(value);
}

std::string fileVersion(const std::string& path) {
  const std::wstring wide = win32::Widen(path);
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(wide.c_str(), &ignored);
  // A file without version data yields "", and find still returns the browser.
  if (size == 0) return "";
  std::vector<unsigned char> data(size);
  if (!GetFileVersionInfoW(wide.c_str(), 0, size, data.data())) return "";
  VS_FIXEDFILEINFO* info = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &length) || !info) return "";
  // Each DWORD packs two 16-bit numbers, high word first: 0x00780001 prints as 120.1.
  return fmt::format("{}.{}.{}.{}", HIWORD(info->dwFileVersionMS), LOWORD(info->dwFileVersionMS),
                     HIWORD(info->dwFileVersionLS), LOWORD(info->dwFileVersionLS));
}

std::optional<AppBrowser> find(const Candidate& c, std::vector<std::string>* passed) {
  const std::array<std::pair<HKEY, const char*>, 2> roots = {
      std::pair{HKEY_CURRENT_USER, "HKCU"}, std::pair{HKEY_LOCAL_MACHINE, "HKLM"}};
  for (const auto& [root, rootName] : roots) {
    const std::string path = appPath(root, c.image);
    if (path.empty()) continue;
    if (isFile(path)) {
      return AppBrowser{c.name, path, fileVersion(path), fmt::format("App Paths in {}", rootName)};
    }
    // A stale entry does not end the search: the other root and the folders are still tried.
    if (passed) passed->push_back(fmt::format("{}: App Paths in {} names {}, which is not a file", c.name, rootName, path));
  }
  for (const char* base : {"ProgramFiles", "ProgramFiles(x86)", "LOCALAPPDATA"}) {
    const std::string folder = GetEnvOr(base);
    if (folder.empty()) continue;
    const std::string path = folder + "\\" + c.folder;
    if (isFile(path)) return AppBrowser{c.name, path, fileVersion(path), fmt::format("%{}%", base)};
  }
  if (passed) passed->push_back(fmt::format("{}: not registered and not in its usual folders", c.name));
  return std::nullopt;
}

}  // namespace

std::optional<AppBrowser> FindAppBrowser(std::vector<std::string>* passed) {
  for (const Candidate& c : kCandidates) {
    if (auto found = find(c, passed)) return found;
  }
  return std::nullopt;
}

}  // namespace platform
