/*
 * Judges paths for the uninstaller without changing the disk. Text checks bring both sides to one
 * form through lowerClean before they compare them, and IsDriveRoot serves both CleanPath and
 * IsProtectedUserFolder. The two detectors look at the disk and return their first finding, or
 * nullopt when there is none. No state is kept between calls, so the order of calls does not
 * matter.
 */
#include "uninstaller/safety.h"

#include <array>
#include <filesystem>
#include <system_error>

#include "base/files.h"
#include "base/strings.h"
#include "platform/environment.h"
#include "platform/files.h"

namespace uninstaller {
namespace {

namespace fs = std::filesystem;

constexpr char kSep = static_cast<char>(fs::path::preferred_separator);

// Looks at the entry itself and does not follow a link, so a dangling link still counts as
// present. Errors go to `ec` instead of being thrown.
bool exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(base::FsPath(path), ec));
}

std::string lowerClean(std::string_view path) { return base::ToLowerASCII(CleanPath(path)); }

}  // namespace

std::string CleanPath(std::string_view path) {
  if (path.empty()) return "";
  std::string out = base::PathText(base::FsPath(path).lexically_normal());
  // Normalising can leave a separator at the end: "a/b/.." becomes "a/", which this loop trims to
  // "a". The size test keeps a lone "/".
  while (out.size() > 1 && (out.back() == '/' || out.back() == '\\')) {
    // "C:\" keeps its separator, because a bare "C:" means the current folder of that drive.
    if (IsDriveRoot(out) && out.size() <= 3) break;
    out.pop_back();
  }
  return out.empty() ? "." : out;
}

std::optional<std::string> LooksLikeDevTree(std::string_view installDir) {
  std::string dir = CleanPath(installDir);
  for (int i = 0; i < 8; ++i) {
    for (std::string_view marker : {".git", "CMakeLists.txt", "scripts/build.sh"}) {
      const std::string candidate = CleanPath(base::JoinPath({dir, marker}));
      if (exists(candidate)) return candidate;
    }
    const std::string parent = CleanPath(base::DirName(dir));
    // A folder that is its own parent is the top, so the climb ends before its 8 passes are used
    // up.
    if (parent == dir) break;
    dir = parent;
  }
  return std::nullopt;
}

std::optional<NodeSymlinkHazard> DetectNodeSymlinkHazard(std::string_view installDir, std::string_view appDir) {
  const std::string candidates[] = {
      base::JoinPath({installDir, "node"}),
      base::JoinPath({appDir, "node"}),
      base::JoinPath({appDir, "openclaw", "node_modules", ".bin", "node"}),
  };
  for (const std::string& link : candidates) {
    if (!platform::IsLink(link)) continue;
    auto target = platform::LinkTarget(link);
    if (!target) continue;
    fs::path t = base::FsPath(*target);
    // A relative target counts from the link's folder, not from the working directory: "../x" in
    // "/a/node" means "/a/../x", cleaned to "/x".
    if (t.is_relative()) t = base::FsPath(base::DirName(link)) / t;
    const std::string cleaned = CleanPath(base::PathText(t));
    if (!PathHasAnyAncestor(cleaned, {std::string(installDir), std::string(appDir)})) {
      return NodeSymlinkHazard{CleanPath(link), cleaned};
    }
  }
  return std::nullopt;
}

bool PathHasAnyAncestor(std::string_view path, const std::vector<std::string>& roots) {
  const std::string p = lowerClean(path);
  for (const std::string& root : roots) {
    // An empty root would become a bare separator below and match every path that starts with one.
    if (root.empty()) continue;
    std::string r = lowerClean(root);
    if (p == r) return true;
    // The separator keeps "/opt/app2" from counting as below "/opt/app".
    if (!r.ends_with(kSep)) r += kSep;
    if (p.starts_with(r)) return true;
  }
  return false;
}

bool IsDriveRoot(std::string_view path) {
  const fs::path p = base::FsPath(path);
  const std::string name = base::PathText(p.root_name());
  if (!name.empty()) return path == name || path == name + "\\" || path == name + "/";
  if constexpr (platform::kWindows) return false;
  return !path.empty() && path.find_first_not_of('/') == std::string_view::npos;
}

bool IsProtectedUserFolder(std::string_view dir) {
  if (dir.empty()) return true;
  const std::string p = lowerClean(dir);
  if (IsDriveRoot(p)) return true;
  for (const std::string& folder : ProtectedFolders()) {
    if (!folder.empty() && lowerClean(folder) == p) return true;
  }
  // `p` has lost its trailing separator, so filename() is not empty here: "/x/Music/" gives
  // "music".
  const std::string last = base::ToLowerASCII(base::PathText(base::FsPath(p).filename()));
  constexpr std::array<std::string_view, 7> kNames = {"music",    "videos",    "desktop",  "onedrive",
                                                      "pictures", "documents", "downloads"};
  for (std::string_view name : kNames) {
    if (last == name) return true;
  }
  return false;
}

}  // namespace uninstaller
