// Starting other programs for the uninstall: uninstallers that must run
// unseen and be waited for, and the deferred deletion that outlives us.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "uninstaller/delete_plan.h"

namespace uninstaller {

// Runs `exe` with `args` unseen (Windows: hidden, on a desktop of its own
// that the user never sees) and waits at most `limit`; the exit code. A
// program still running at the limit is reported as an error, so an
// uninstaller waiting for input cannot hang us (Linux ends it; Windows
// leaves it on its hidden desktop).
base::Result<int> RunHidden(std::string_view exe, const std::vector<std::string>& args, std::chrono::seconds limit);

// Starts the deletion of `plan` for after this process has ended.
// Windows: a scheduled task running a PowerShell script, else a detached
// hidden PowerShell. Linux: this program again, detached, in its deferred
// deletion mode. Writes its own lines to standard error; false when
// nothing could be started.
bool StartDeferredDelete(const DeletePlan& plan);

// The deferred deletion mode's switch: "<exe> --deferred-delete <pid>
// <plan as JSON>" waits until the process <pid> has ended, then runs the
// plan.
inline constexpr std::string_view kDeferredDeleteSwitch = "--deferred-delete";
int RunDeferredDelete(const std::vector<std::string>& args);

}  // namespace uninstaller
