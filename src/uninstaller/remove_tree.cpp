/*
 * Deletes trees depth first and counts what would not go. ExecuteDeletePlan takes the full folders
 * first, then the install items, and ends with the folders that must be empty, since the earlier
 * steps are what empties them.
 */
#include "uninstaller/remove_tree.h"

#include <filesystem>
#include <system_error>

#include "base/files.h"
#include "platform/files.h"

namespace uninstaller {
namespace {

namespace fs = std::filesystem;

int removeEntry(const fs::path& p) {
  std::error_code ec;
  const std::string text = base::PathText(p);
  // A link that is already gone makes remove return false without an error, which is no failure.
  if (platform::IsLink(text)) return fs::remove(p, ec) || !ec ? 0 : 1;
  const fs::file_status st = fs::symlink_status(p, ec);
  if (ec || !fs::exists(st)) return 0;
  int failed = 0;
  if (fs::is_directory(st)) {
    fs::directory_iterator it(p, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) failed += removeEntry(it->path());
    if (ec) ++failed;
  }
  // A folder that still holds something fails too: one stuck file in a/b counts as 3, for the
  // file, b and a.
  fs::remove(p, ec);
  return failed + (ec ? 1 : 0);
}

// Removes `dir` when it is a folder (not a link) with nothing in it.
void removeIfEmpty(const std::string& dir) {
  std::error_code ec;
  if (dir.empty() || platform::IsLink(dir) || !fs::is_directory(base::FsPath(dir), ec)) return;
  if (fs::is_empty(base::FsPath(dir), ec) && !ec) fs::remove(base::FsPath(dir), ec);
}

}  // namespace

int RemoveTree(std::string_view path) { return path.empty() ? 0 : removeEntry(base::FsPath(path)); }

int ExecuteDeletePlan(const DeletePlan& plan) {
  int failed = 0;
  for (const auto& dir : plan.fullDirs) failed += RemoveTree(dir);
  if (!plan.installDir.empty()) {
    for (const auto& item : plan.items) failed += RemoveTree(base::JoinPath({plan.installDir, item}));
    if (plan.removeInstallFolder) removeIfEmpty(plan.installDir);
  }
  for (const auto& dir : plan.emptyParents) removeIfEmpty(dir);
  return failed;
}

}  // namespace uninstaller
