// Deleting on this machine, as the Linux deferred deletion does it: walks
// never follow a link out of the folder being deleted; a link is removed
// as a link and its target left alone. Failures (files in use, access
// denied) are skipped and the walk goes on.
#pragma once

#include <string_view>

#include "uninstaller/delete_plan.h"

namespace uninstaller {

// Removes `path` (a file, a link or a folder with everything in it).
// Returns how many entries could not be removed.
int RemoveTree(std::string_view path);

// Runs the plan; returns how many entries could not be removed.
int ExecuteDeletePlan(const DeletePlan& plan);

}  // namespace uninstaller
