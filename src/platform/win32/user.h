// Whether a process runs as the user running us (its token's SID against
// ours). Internal to the Win32 platform layer; safe from any thread.
#pragma once

#include <windows.h>

namespace platform::win32 {

// False when the process cannot be asked (another user's, usually).
bool RunsAsThisUser(DWORD pid);

}  // namespace platform::win32
