// The process log file <AppDir>/logs/app.log with one previous generation
// (app.log.1), rotated at start when it has grown past 8 MiB, and while
// the program runs as soon as it would.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace app {

inline constexpr std::uintmax_t kLogRotateBytes = 8388608;

// <app_dir>/logs/app.log.
std::string LogFilePath(std::string_view app_dir);

// Creates the log folder, rotates, opens app.log for appending and points
// the process logger at it. nullptr (after logging why) when the folder or
// the file cannot be had; the logger then stays on standard error.
std::FILE* setupLogFile(std::string_view app_dir);

// Points the logger back at standard error and closes the log file
// (`file`, or the one a rotation put in its place); nothing when `file` is
// nullptr.
void closeLogFile(std::FILE* file);

}  // namespace app
