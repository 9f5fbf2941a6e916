#include "platform/files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace platform {

base::Result<std::FILE*> OpenAppendStream(std::string_view path) {
  // "e": close on exec, so children never hold the log open.
  std::FILE* f = std::fopen(std::string(path).c_str(), "ae");
  if (f == nullptr) {
    return std::unexpected(base::ErrorFromErrno("open " + std::string(path), errno));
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

}  // namespace platform
