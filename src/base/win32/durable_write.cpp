#include "base/durable_write.h"

#include <windows.h>

#include <atomic>
#include <string>

#include <fmt/format.h>

namespace base::durable {
namespace {

Error winError(std::string_view op, std::string_view path, DWORD code) {
  return Error(fmt::format("{} {}: Windows error {}", op, path, code));
}

}  // namespace

// Write-through and FlushFileBuffers put the bytes on the disk before
// MoveFileEx (replace, write-through) swaps the name, as the documentation
// of both describes for a durable replacement. The file inherits the
// folder's access rules: the data folder is the user's own.
Status ReplaceDurably(std::string_view path, std::string_view content, FileAccess) {
  static std::atomic<unsigned> counter{0};
  const std::string tmp = TemporaryPrefix(path) + fmt::format("{}-{}-{}", GetCurrentProcessId(), GetTickCount64(),
                                                              counter.fetch_add(1));
  const std::wstring wideTmp = FsPath(tmp).wstring();
  HANDLE h = CreateFileW(wideTmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(winError("create", tmp, GetLastError()));
  const auto fail = [&](std::string_view op, DWORD code) -> Status {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    DeleteFileW(wideTmp.c_str());
    return std::unexpected(winError(op, path, code));
  };
  for (std::size_t done = 0; done < content.size();) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(content.size() - done, 1u << 30));
    DWORD wrote = 0;
    if (!WriteFile(h, content.data() + done, chunk, &wrote, nullptr)) return fail("write", GetLastError());
    done += wrote;
  }
  if (!FlushFileBuffers(h)) return fail("flush", GetLastError());
  CloseHandle(h);
  h = INVALID_HANDLE_VALUE;
  if (!MoveFileExW(wideTmp.c_str(), FsPath(path).wstring().c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return fail("rename", GetLastError());
  }
  return {};
}

}  // namespace base::durable
