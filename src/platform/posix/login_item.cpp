/*
 * Manages programs started at login through XDG autostart entries, one .desktop file per name.
 * Registering writes the file, unregistering deletes it, and the query reads its Exec line back.
 * The file is the only state, so the same name must be used throughout.
 */
#include "platform/login_item.h"

#include <string>

#include "base/files.h"
#include "platform/environment.h"
#include "platform/posix/desktop_entry.h"

namespace platform {
namespace {

std::string entryPath(std::string_view name) {
  return base::JoinPath(
      {UserConfigDir(), "autostart", std::string(name) + ".desktop"});
}

}  // namespace

base::Status RegisterLoginItem(std::string_view name,
                               std::string_view exe_path) {
  const std::string entry = fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name={}\n"
      "Exec={}\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n",
      name, posix::ExecQuoted(exe_path));
  return base::WriteFileAtomic(entryPath(name), entry, base::FileAccess::kShared);
}

base::Status UnregisterLoginItem(std::string_view name) {
  std::error_code ec;
  // A file that is already gone doesn't set ec, so unregistering twice succeeds.
  std::filesystem::remove(base::FsPath(entryPath(name)), ec);
  if (ec) return base::Failf("remove {}: {}", entryPath(name), ec.message());
  return {};
}

base::Result<std::string> LoginItemCommand(std::string_view name) {
  auto content = base::ReadFile(entryPath(name));
  if (!content) {
    // No entry means not registered, reported as an empty command; other read errors are passed
    // on.
    if (content.error().Is(base::ErrNotExist)) return std::string();
    return std::unexpected(content.error());
  }
  // The leading newline anchors the key to a line start, so "TryExec=" can't match.
  constexpr std::string_view kExec = "\nExec=";
  const auto at = content->find(kExec);
  if (at == std::string::npos) return std::string();
  const auto start = at + kExec.size();
  // Returns the value as stored, still quoted and escaped by ExecQuoted. Without a closing newline
  // the count is clamped to the rest of the text.
  return content->substr(start, content->find('\n', start) - start);
}

}  // namespace platform
