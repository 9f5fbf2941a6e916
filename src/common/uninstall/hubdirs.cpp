/*
 * Finds the model folders under a hub root that belong to one tag. Names are collected and sorted
 * first, then filtered by pattern, by literal suffix and by being a folder, so the cheap text
 * tests run before the disk is asked.
 */
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "base/files.h"
#include "common/uninstall/glob.h"
#include "common/uninstall/ledger.h"

namespace uninstall {

std::vector<std::string> ModelHubDirsForTag(std::string_view hub_root,
                                            std::string_view tag) {
  std::vector<std::string> dirs;
  if (hub_root.empty() || tag.empty()) return dirs;
  const std::string pattern = "models--*--" + std::string(tag);
  const std::string suffix = "--" + std::string(tag);
  // A malformed pattern is reported even for an empty name, so a tag such as "[bad" ends here,
  // before the disk is read.
  if (GlobMatch(pattern, "") == GlobResult::kBadPattern) return dirs;

  std::vector<std::string> names;
  std::error_code ec;
  // If the root cannot be opened, ec is set and the loop runs zero times, giving an empty result.
  for (const auto& entry :
       std::filesystem::directory_iterator(base::FsPath(hub_root), ec)) {
    names.push_back(base::PathText(entry.path().filename()));
  }
  std::ranges::sort(names);  // the listing's order is by name
  for (const auto& name : names) {
    // The suffix test takes the tag literally: tag "a*" matches "models--x--abc" as a pattern, but
    // that name does not end in "--a*".
    if (GlobMatch(pattern, name) != GlobResult::kMatch ||
        !name.ends_with(suffix)) {
      continue;
    }
    const std::string path = base::JoinPath({hub_root, name});
    std::error_code dir_ec;
    if (std::filesystem::is_directory(base::FsPath(path), dir_ec)) {
      dirs.push_back(path);
    }
  }
  return dirs;
}

}  // namespace uninstall
