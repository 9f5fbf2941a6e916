#include "app/log_file.h"

#include <filesystem>
#include <system_error>

#include "base/files.h"
#include "base/log.h"
#include "platform/files.h"

namespace app {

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
  const std::string path = base::JoinPath({dir, "app.log"});
  std::error_code ec;
  const auto size = std::filesystem::file_size(base::FsPath(path), ec);
  if (!ec && size > kLogRotateBytes) {
    // Either step may fail (for example a reader holds the file); the log
    // then simply keeps growing until a later start.
    const std::string previous = path + ".1";
    std::filesystem::remove(base::FsPath(previous), ec);
    std::filesystem::rename(base::FsPath(path), base::FsPath(previous), ec);
  }
  auto file = platform::OpenAppendStream(path);
  if (!file) {
    base::Logf("logfile: open failed ({}) — staying on default", file.error());
    return nullptr;
  }
  base::ProcessLogger().SetOutput(*file);
  return *file;
}

void closeLogFile(std::FILE* file) {
  if (file == nullptr) return;
  base::ProcessLogger().SetOutput(nullptr);
  std::fclose(file);
}

}  // namespace app
