// UTF-8 <-> UTF-16 conversion for the wide-character Windows API, and the
// text of Windows error codes. Internal to the Win32 platform layer.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace platform::win32 {

std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);

// The system's words for an error code, without the closing full stop.
std::string SystemMessage(DWORD code);
// "<context>: <system message for code>"
base::Error ErrorFromCode(std::string_view context, DWORD code);
inline base::Error LastError(std::string_view context) {
  return ErrorFromCode(context, GetLastError());
}

// exe followed by args, each quoted as base::WindowsArgument does.
std::wstring BuildCommandLine(std::string_view exe,
                              const std::vector<std::string>& args);

// A handle closed when the owner goes away.
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE h) : h_(h) {}
  UniqueHandle(UniqueHandle&& o) noexcept : h_(o.h_) { o.h_ = nullptr; }
  UniqueHandle& operator=(UniqueHandle&& o) noexcept {
    if (this != &o) {
      reset();
      h_ = o.h_;
      o.h_ = nullptr;
    }
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() { reset(); }
  HANDLE get() const { return h_; }
  bool valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
  HANDLE release() {
    HANDLE h = h_;
    h_ = nullptr;
    return h;
  }
  void reset() {
    if (valid()) CloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HANDLE h_ = nullptr;
};

}  // namespace platform::win32
