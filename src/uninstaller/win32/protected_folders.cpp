// The Windows folders never deleted whole: the user's profile and its
// well-known folders, the OneDrive roots, the public folders and the
// system's own.
#include "base/files.h"
#include "platform/environment.h"
#include "uninstaller/safety.h"

namespace uninstaller {

std::vector<std::string> ProtectedFolders() {
  // A row's own root is listed along with its subfolders, so an empty list still protects the root
  // itself. USERPROFILE alone gives 12 entries: the profile and 11 folders.
  const struct {
    const char* variable;
    std::vector<std::string_view> subfolders;
  } table[] = {
      {"USERPROFILE",
       {"Desktop", "Documents", "Downloads", "Pictures", "Music", "Videos", "Favorites", "Links", "Contacts",
        "Saved Games", "OneDrive"}},
      {"OneDrive", {"Desktop", "Documents", "Downloads", "Pictures"}},
      {"OneDriveConsumer", {"Desktop", "Documents", "Downloads"}},
      {"OneDriveCommercial", {"Desktop", "Documents", "Downloads"}},
      {"PUBLIC", {"Desktop", "Documents", "Downloads"}},
      {"ProgramFiles", {}},
      {"ProgramFiles(x86)", {}},
      {"ProgramData", {}},
      {"ALLUSERSPROFILE", {}},
      {"SystemRoot", {}},
      {"windir", {}},
  };
  // Folders can repeat, as when SystemRoot and windir hold the same path.
  std::vector<std::string> out;
  for (const auto& row : table) {
    const std::string base = platform::GetEnvOr(row.variable);
    // Without a base the subfolders would not name the real folders, so the whole row is dropped.
    if (base.empty()) continue;
    out.push_back(base);
    for (std::string_view sub : row.subfolders) out.push_back(base::JoinPath({base, sub}));
  }
  // The backslash matters: "C:" means the drive's current directory, "C:\" its root.
  if (const std::string drive = platform::GetEnvOr("SystemDrive"); !drive.empty()) out.push_back(drive + "\\");
  return out;
}

}  // namespace uninstaller
