/*
 * File helpers that need Windows calls: append streams, binary standard output, and detecting and
 * resolving links. LinkTarget relies on IsLink first, then lets the system follow the link and
 * asks for the final path.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdio>

#include "platform/win32/wide.h"

#include <windows.h>

namespace platform {

base::Result<std::FILE*> OpenAppendStream(std::string_view path) {
  // "N": the handle is not inherited by child processes.
  std::FILE* f = _wfopen(win32::Widen(path).c_str(), L"abN");
  if (f == nullptr) {
    return std::unexpected(base::ErrorFromErrno("open " + std::string(path), errno));
  }
  return f;
}

void SetBinaryStandardStreams() {
  // Text mode would write each "\n" as "\r\n".
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

bool IsLink(std::string_view path) {
  const DWORD attributes = GetFileAttributesW(win32::Widen(path).c_str());
  // Junctions are reparse points too, so they count as links. A path whose attributes cannot be
  // read does not.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

base::Result<std::string> LinkTarget(std::string_view path) {
  if (!IsLink(path)) return base::Failf("read link {}: not a link", path);
  // Opening without FILE_FLAG_OPEN_REPARSE_POINT follows the link to its
  // target, whose final path is the answer.
  HANDLE h = CreateFileW(win32::Widen(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(win32::LastError("read link " + std::string(path)));
  std::wstring buf(32768, L'\0');
  const DWORD n = GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()), FILE_NAME_NORMALIZED);
  // Saved at once, since CloseHandle may change the last error.
  const DWORD error = GetLastError();
  CloseHandle(h);
  if (n == 0 || n >= buf.size()) return std::unexpected(win32::ErrorFromCode("read link " + std::string(path), error));
  buf.resize(n);
  std::wstring_view text = buf;
  // A network path loses 8 characters and regains its two backslashes: \\?\UNC\srv\dir becomes
  // \\srv\dir. A drive path only loses the 4-character prefix.
  if (text.starts_with(L"\\\\?\\UNC\\")) return "\\\\" + win32::Narrow(text.substr(8));
  if (text.starts_with(L"\\\\?\\")) text.remove_prefix(4);
  return win32::Narrow(text);
}

bool ReadableByOthers(std::string_view) { return false; }

}  // namespace platform
