#include "app/log_file.h"

#include <filesystem>
#include <system_error>

#include "base/files.h"
#include "base/log.h"
#include "platform/files.h"

namespace app {
namespace {

// app.log becomes app.log.1 (replacing the one before). Either step may
// fail (for example a reader holds the file on Windows); the log then
// keeps growing until a later try.
void moveAside(const std::string& path) {
  std::error_code ec;
  const std::string previous = path + ".1";
  std::filesystem::remove(base::FsPath(previous), ec);
  std::filesystem::rename(base::FsPath(path), base::FsPath(previous), ec);
}

}  // namespace

std::string LogFilePath(std::string_view app_dir) { return base::JoinPath({app_dir, "logs", "app.log"}); }

std::FILE* setupLogFile(std::string_view app_dir) {
  // The data folder holds the user's setup, keys and logs: the owner's
  // alone (where the file system has permission bits).
  if (base::MakeDirs(app_dir)) {
    std::error_code ec;
    std::filesystem::permissions(base::FsPath(app_dir), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, ec);
  }
  const std::string dir = base::JoinPath({app_dir, "logs"});
  if (auto made = base::MakeDirs(dir); !made) {
    base::Logf("logfile: mkdir {} failed ({}) — staying on default", dir,
               made.error());
    return nullptr;
  }
  const std::string path = LogFilePath(app_dir);
  std::error_code ec;
  auto size = std::filesystem::file_size(base::FsPath(path), ec);
  if (ec) size = 0;
  if (size > kLogRotateBytes) {
    moveAside(path);
    size = 0;
  }
  auto file = platform::OpenAppendStream(path);
  if (!file) {
    base::Logf("logfile: open failed ({}) — staying on default", file.error());
    return nullptr;
  }
  base::ProcessLogger().SetOutput(*file);
  // The same rule while the program runs: a long session, or a flood of
  // logged requests, never grows the log past the cap.
  base::ProcessLogger().SetRotation(size, kLogRotateBytes, [path](std::FILE* full) -> std::FILE* {
    // Closed first: Windows renames no open file.
    std::fclose(full);
    moveAside(path);
    auto fresh = platform::OpenAppendStream(path);
    return fresh ? *fresh : nullptr;
  });
  return *file;
}

void closeLogFile(std::FILE* file) {
  if (file == nullptr) return;
  // The file the logger writes to now: a rotation may have replaced `file`.
  if (std::FILE* current = base::ProcessLogger().SetOutput(nullptr)) std::fclose(current);
}

}  // namespace app
