/*
 * Joins the parent's console when standard output leads nowhere. Output already sent to a file or
 * pipe is kept, and stderr is reopened only if its own handle leads nowhere too.
 */
#include "platform/terminal.h"

#include <windows.h>

#include <cstdio>

namespace platform {
namespace {

bool goesSomewhere(DWORD which) {
  HANDLE h = GetStdHandle(which);
  return h != nullptr && h != INVALID_HANDLE_VALUE && GetFileType(h) != FILE_TYPE_UNKNOWN;
}

}  // namespace

void AttachParentTerminal() {
  if (goesSomewhere(STD_OUTPUT_HANDLE)) return;
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;  // started from Explorer: no console, none wanted
  std::FILE* ignored = nullptr;
  (void)freopen_s(&ignored, "CONOUT$", "w", stdout);
  if (!goesSomewhere(STD_ERROR_HANDLE)) (void)freopen_s(&ignored, "CONOUT$", "w", stderr);
}

}  // namespace platform
