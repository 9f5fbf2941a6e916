/*
 * Shows the system's open-file dialog and returns the chosen path. An empty string means the user
 * cancelled, so callers must tell it apart from both a path and an error.
 */
#include "platform/file_dialog.h"

#include <windows.h>
#include <commdlg.h>

#include <vector>

#include "platform/win32/wide.h"

namespace platform {

base::Result<std::string> PickFileToOpen(std::string_view title) {
  // Zeroed because the dialog also reads this buffer, as the initial file name.
  std::vector<wchar_t> file(32768, L'\0');
  const std::wstring caption = win32::Widen(title);
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.lpstrFile = file.data();
  ofn.nMaxFile = static_cast<DWORD>(file.size());
  ofn.lpstrTitle = caption.c_str();
  ofn.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_EXPLORER;
  if (GetOpenFileNameW(&ofn)) return win32::Narrow(file.data());
  const DWORD code = CommDlgExtendedError();
  if (code == 0) return std::string();  // cancelled
  return base::Failf("file dialog: error {}", code);
}

}  // namespace platform
