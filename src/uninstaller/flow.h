// The uninstall from start to end: the refusals, the prompts, the work
// task with its progress, and the hand-over to the deferred deletion.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "uninstaller/delete_plan.h"
#include "uninstaller/switches.h"
#include "uninstaller/ui.h"

namespace uninstaller {

struct RunOptions {
  Switches switches;
  std::string installDir;  // "" when it could not be resolved
  // The message boxes; nullptr (silent runs) writes the alerts to
  // standard error instead.
  Dialogs* dialogs = nullptr;
  std::function<std::unique_ptr<ProgressWindow>()> newProgressWindow;
  std::function<bool(const DeletePlan&)> startDeferredDelete;
  std::chrono::milliseconds finalPause{1200};  // the final state on screen
};

// The exit code: 0 when done, refused or cancelled; 1 when the deferred
// deletion could not be started (the folders it would have removed are
// named); 2 when the install folder is unknown.
int Run(const RunOptions& options);

}  // namespace uninstaller
