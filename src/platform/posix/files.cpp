#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace platform {

base::Result<std::FILE*> OpenAppendStream(std::string_view path) {
  // Close on exec, so children never hold the log open; the owner's
  // alone from creation, as logs hold what the user asked.
  const int fd = ::open(std::string(path).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(base::ErrorFromErrno("open " + std::string(path), errno));
  (void)::fchmod(fd, 0600);  // one made before this rule
  std::FILE* f = ::fdopen(fd, "a");
  if (f == nullptr) {
    const int err = errno;
    ::close(fd);
    return std::unexpected(base::ErrorFromErrno("open " + std::string(path), err));
  }
  return f;
}

bool IsLink(std::string_view path) {
  struct stat st {};
  return lstat(std::string(path).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

base::Result<std::string> LinkTarget(std::string_view path) {
  std::string buf(4096, '\0');
  const ssize_t n = readlink(std::string(path).c_str(), buf.data(), buf.size());
  if (n < 0) return std::unexpected(base::ErrorFromErrno("read link " + std::string(path), errno));
  buf.resize(static_cast<std::size_t>(n));
  return buf;
}

void SetBinaryStandardStreams() {}

bool ReadableByOthers(std::string_view path) {
  struct stat st {};
  if (::stat(std::string(path).c_str(), &st) != 0) return false;
  return (st.st_mode & (S_IRGRP | S_IROTH)) != 0;
}

}  // namespace platform
