#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/files.h"
#include "platform/environment.h"

namespace platform {
namespace {

// "Global\X" locks live in the machine-wide lock folder, other names in the
// user's runtime folder; the file is named after the part after the
// backslash.
std::string lockFilePath(std::string_view name) {
  std::string_view base_name = name;
  bool global = false;
  if (const auto slash = name.find('\\'); slash != std::string_view::npos) {
    global = name.substr(0, slash) == "Global";
    base_name = name.substr(slash + 1);
  }
  std::string dir;
  if (global) {
    dir = access("/run/lock", W_OK) == 0 ? "/run/lock" : "/tmp";
  } else {
    dir = GetEnvOr("XDG_RUNTIME_DIR");
    if (dir.empty()) dir = "/tmp";
  }
  return base::JoinPath({dir, std::string(base_name) + ".lock"});
}

int openLockFile(const std::string& path) {
  // Open an existing file without O_CREAT: sticky shared folders refuse
  // O_CREAT on another user's file. Read access is enough for flock.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd >= 0 || errno != ENOENT) return fd;
  fd = open(path.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
            0644);
  if (fd < 0 && errno == EEXIST) {
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  }
  return fd;
}

}  // namespace

base::Result<std::optional<InstanceLock>> InstanceLock::TryAcquire(
    std::string_view name) {
  const std::string path = lockFilePath(name);
  const int fd = openLockFile(path);
  if (fd < 0) return std::unexpected(base::ErrorFromErrno("open " + path, errno));
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    close(fd);
    if (err == EWOULDBLOCK) return std::optional<InstanceLock>();
    return std::unexpected(base::ErrorFromErrno("lock " + path, err));
  }
  return std::optional<InstanceLock>(InstanceLock(fd));
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept
    : native_(other.native_) {
  other.native_ = -1;
}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
  if (this != &other) {
    if (native_ >= 0) close(static_cast<int>(native_));
    native_ = other.native_;
    other.native_ = -1;
  }
  return *this;
}

InstanceLock::~InstanceLock() {
  if (native_ >= 0) close(static_cast<int>(native_));
}

}  // namespace platform
