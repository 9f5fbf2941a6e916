// The process log file <AppDir>/logs/app.log with one previous generation
// (app.log.1), rotated only at start when it has grown past 8 MiB.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string_view>

namespace app {

inline constexpr std::uintmax_t kLogRotateBytes = 8388608;

// Creates the log folder, rotates, opens app.log for appending and points
// the process logger at it. nullptr (after logging why) when the folder or
// the file cannot be had; the logger then stays on standard error.
std::FILE* setupLogFile(std::string_view app_dir);

// Points the logger back at standard error and closes `file`.
void closeLogFile(std::FILE* file);

}  // namespace app
