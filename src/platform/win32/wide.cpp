/*
 * Converts text between UTF-8 and the UTF-16 of the wide Windows API, and turns error codes into
 * readable errors. ErrorFromCode puts a context before the text from SystemMessage, which itself
 * goes through Narrow; BuildCommandLine widens a command line quoted elsewhere.
 */
#include "platform/win32/wide.h"

#include "base/shell_quote.h"

#include <vector>

#include <fmt/format.h>

namespace platform::win32 {

// Calls the system twice, first to measure and then to fill. Empty input returns early because the
// call rejects a length of 0.
std::wstring Widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(),
                                    static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                      out.data(), n);
  return out;
}

// The length is passed explicitly, so the input needs no closing NUL and none is counted in the
// result.
std::string Narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(),
                                    static_cast<int>(utf16.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()),
                      out.data(), n, nullptr, nullptr);
  return out;
}

std::string SystemMessage(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
          FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  // A code without a system text is shown as a number: 5 would read "error 0x00000005".
  std::string message = n > 0 ? Narrow(std::wstring_view(text, n))
                              : fmt::format("error 0x{:08x}", code);
  // FormatMessageW allocated this buffer itself, so it is freed here, after the copy.
  if (text != nullptr) LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.')) {
    message.pop_back();
  }
  return message;
}

base::Error ErrorFromCode(std::string_view context, DWORD code) {
  return base::Error(fmt::format("{}: {}", context, SystemMessage(code)));
}

std::wstring BuildCommandLine(std::string_view exe,
                              const std::vector<std::string>& args) {
  return Widen(base::WindowsCommandLine(exe, args));
}

}  // namespace platform::win32
