#include "base/durable_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace base::durable {
namespace {

// Closes a descriptor and removes the temporary file unless it was kept.
struct TempFile {
  int fd = -1;
  std::string path;
  bool renamed = false;
  ~TempFile() {
    if (fd >= 0) ::close(fd);
    if (!renamed && !path.empty()) ::unlink(path.c_str());
  }
};

Error sysError(std::string_view op, std::string_view path, int err) {
  return ErrorFromErrno(std::string(op) + " " + std::string(path), err);
}

// Makes the folder's entry for a renamed file durable.
Status syncFolder(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(sysError("open", dir, errno));
  const int synced = ::fsync(fd);
  const int err = errno;
  ::close(fd);
  // Some file systems cannot sync a folder; the data itself is synced.
  if (synced != 0 && err != EINVAL && err != ENOTSUP) return std::unexpected(sysError("sync", dir, err));
  return {};
}

}  // namespace

Status ReplaceDurably(std::string_view path, std::string_view content, FileAccess access) {
  // Beside the target (a rename never crosses file systems), named after
  // it but short enough for any name the target itself may have.
  TempFile tmp{.path = TemporaryPrefix(path) + "XXXXXX"};
  // mkostemp creates the name exclusively with mode 0600.
  tmp.fd = ::mkostemp(tmp.path.data(), O_CLOEXEC);
  if (tmp.fd < 0) {
    const int err = errno;
    tmp.path.clear();
    return std::unexpected(sysError("create a temporary file for", path, err));
  }
  if (access == FileAccess::kShared && ::fchmod(tmp.fd, 0644) != 0) {
    return std::unexpected(sysError("chmod", tmp.path, errno));
  }
  for (std::size_t done = 0; done < content.size();) {
    const ssize_t n = ::write(tmp.fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(sysError("write", path, errno));
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(tmp.fd) != 0) return std::unexpected(sysError("sync", path, errno));
  const int closed = ::close(tmp.fd);
  tmp.fd = -1;
  if (closed != 0) return std::unexpected(sysError("close", path, errno));
  if (::rename(tmp.path.c_str(), std::string(path).c_str()) != 0) {
    return std::unexpected(sysError("rename", tmp.path, errno));
  }
  tmp.renamed = true;
  return syncFolder(DirName(path));
}

}  // namespace base::durable
