/*
 * Writes and removes the XDG desktop entry of a program. Adding and removing both take the file's
 * path from MenuEntryPath, so the same id reaches the same file as long as the environment is
 * unchanged.
 */
#include "platform/app_menu.h"

#include <filesystem>

#include <fmt/format.h>

#include "base/files.h"
#include "platform/environment.h"
#include "platform/posix/desktop_entry.h"

namespace platform {

std::string MenuEntryPath(std::string_view id) {
  // An empty XDG_DATA_HOME counts as unset.
  std::string data = GetEnv("XDG_DATA_HOME").value_or("");
  if (data.empty()) data = base::JoinPath({GetEnv("HOME").value_or(""), ".local", "share"});
  return base::JoinPath({data, "applications", std::string(id) + ".desktop"});
}

base::Status AddMenuEntry(const MenuEntry& e) {
  std::string entry = fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name={}\n"
      "Comment={}\n"
      "Exec={}\n"
      "Terminal=false\n"
      "Categories=Utility;Development;\n",
      posix::EntryText(e.name), posix::EntryText(e.comment), posix::ExecQuoted(e.exe));
  // Can simply be appended: the text above ends in a newline and has a single group.
  if (!e.icon.empty()) entry += "Icon=" + posix::EntryText(e.icon) + "\n";
  return base::WriteFileAtomic(MenuEntryPath(e.id), entry, base::FileAccess::kShared);
}

base::Status RemoveMenuEntry(std::string_view id) {
  std::error_code ec;
  // A missing file leaves ec clear, so removing twice succeeds.
  std::filesystem::remove(base::FsPath(MenuEntryPath(id)), ec);
  if (ec) return base::Failf("remove {}: {}", MenuEntryPath(id), ec.message());
  return {};
}

}  // namespace platform
