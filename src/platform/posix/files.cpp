#include "platform/files.h"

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

void SetBinaryStandardStreams() {}

}  // namespace platform
