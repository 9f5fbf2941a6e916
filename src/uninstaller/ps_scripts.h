// The Windows deferred deletion as PowerShell text: the deletion body, the
// cleanup script the scheduled task runs (which also removes the task and
// its files), and the Windows Script Host line that starts it hidden.
// Every path is a single-quoted literal (base::PSSingleQuote) and is
// removed by name, never by wildcard. Removal walks a folder itself and
// never descends into a reparse point (junction, symbolic link, mount
// point): the link is deleted and its target left alone. Pure text
// building, thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "uninstaller/delete_plan.h"

namespace uninstaller {

inline constexpr std::string_view kCleanupTaskName = "TolvaneNimboDrovetCleanup";

// A 3-second pause, then the removal of each non-empty folder of `dirs`.
std::string DeletePSScript(const std::vector<std::string>& dirs);
// The removal of each item inside `installDir`, then (when asked) the
// install folder itself if nothing at all is left in it.
std::string InstallDirCleanupClause(std::string_view installDir, const std::vector<std::string>& items,
                                    bool removeFolderIfEmpty);
// The whole deletion body of a plan.
std::string BuildDeferredDeleteScript(const DeletePlan& plan);
// The body, then the removal of the task, the launcher and the script.
std::string BuildCleanupScript(std::string_view deleteBody, std::string_view taskName, std::string_view selfPath,
                               std::string_view vbsPath);
// The launcher's one line: run the script with a hidden PowerShell and
// do not wait.
std::string LauncherLine(std::string_view scriptPath);

// File encodings Windows reads non-ASCII text from: UTF-8 with a
// byte-order mark (the .ps1) and UTF-16LE with one (the .vbs).
std::string WithUTF8BOM(std::string_view text);
std::string AsUTF16LEWithBOM(std::string_view utf8);

}  // namespace uninstaller
