// The Linux folders never deleted whole: the home folder, its well-known
// folders (by the Windows names and by the XDG user-dirs file), the XDG
// base folders, and the system's own top-level folders.
#include <fstream>

#include "base/files.h"
#include "platform/environment.h"
#include "uninstaller/safety.h"

namespace uninstaller {
namespace {

// The folders named in user-dirs.dirs (XDG_DESKTOP_DIR="$HOME/Desktop").
std::vector<std::string> xdgUserDirs(const std::string& home) {
  std::vector<std::string> out;
  std::ifstream in(base::FsPath(base::JoinPath({platform::UserConfigDir(), "user-dirs.dirs"})));
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with("XDG_")) continue;
    const auto open = line.find("=\"");
    if (open == std::string::npos || !line.ends_with('"')) continue;
    std::string value = line.substr(open + 2, line.size() - open - 3);
    if (value.starts_with("$HOME")) value = home + value.substr(5);
    if (value.starts_with('/')) out.push_back(value);
  }
  return out;
}

}  // namespace

std::vector<std::string> ProtectedFolders() {
  std::vector<std::string> out = {"/",        "/bin", "/boot", "/etc",  "/home", "/lib", "/media", "/mnt",
                                  "/opt",     "/root", "/srv",  "/tmp", "/usr",  "/usr/local", "/var"};
  const std::string home = platform::UserProfileDir();
  if (home.empty()) return out;
  out.push_back(home);
  for (std::string_view sub : {"Desktop", "Documents", "Downloads", "Pictures", "Music", "Videos", "Favorites",
                               "Links", "Contacts", "Saved Games", "OneDrive", "Templates", "Public", ".local",
                               ".cache", ".config"}) {
    out.push_back(base::JoinPath({home, sub}));
  }
  for (const std::string& dir : xdgUserDirs(home)) out.push_back(dir);
  out.push_back(platform::LocalAppDataDir());
  out.push_back(platform::UserConfigDir());
  return out;
}

}  // namespace uninstaller
