// The rules that decide what the uninstaller may touch: the two refusals
// that run before anything changes (a developer's source tree, a Node
// folder linked to somewhere else) and the folders never deleted however
// the install was laid out. Paths are compared cleaned and in lower case
// (ASCII), which protects more rather than less on case-sensitive systems.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace uninstaller {

// `path` lexically normalised (no "." or "..", the system's separators),
// without a trailing separator unless it is a root.
std::string CleanPath(std::string_view path);

// The first marker of a source checkout (".git", "CMakeLists.txt",
// "scripts/build.sh") found in `installDir` or one of its parents, at most
// 8 folders in all.
std::optional<std::string> LooksLikeDevTree(std::string_view installDir);

struct NodeSymlinkHazard {
  std::string path;    // the link
  std::string target;  // where it points, cleaned
};
// A Node folder (install "node", data "node", the agent's
// "openclaw/node_modules/.bin/node") that is a link (on Windows any
// reparse point) to somewhere outside both folders.
std::optional<NodeSymlinkHazard> DetectNodeSymlinkHazard(std::string_view installDir, std::string_view appDir);

// True when `path` is one of `roots` or lies below one; empty roots are
// skipped.
bool PathHasAnyAncestor(std::string_view path, const std::vector<std::string>& roots);

// True for a volume's root ("C:", "C:\", "C:/"; "/" elsewhere).
bool IsDriveRoot(std::string_view path);

// True for the folders never deleted whole: an empty path, a root, the
// user's and the system's well-known folders (ProtectedFolders), and any
// folder whose last component is one of "music", "videos", "desktop",
// "onedrive", "pictures", "documents", "downloads". Folders below them
// are not protected.
bool IsProtectedUserFolder(std::string_view dir);

// The well-known folders of this system, from the environment (each
// built only when its variable is set).
std::vector<std::string> ProtectedFolders();

}  // namespace uninstaller
