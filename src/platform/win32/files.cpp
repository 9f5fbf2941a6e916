#include "platform/files.h"

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdio>

#include "platform/win32/wide.h"

namespace platform {

base::Result<std::FILE*> OpenAppendStream(std::string_view path) {
  // "N": the handle is not inherited by child processes.
  std::FILE* f = _wfopen(win32::Widen(path).c_str(), L"abN");
  if (f == nullptr) {
    return std::unexpected(base::ErrorFromErrno("open " + std::string(path), errno));
  }
  return f;
}

void SetBinaryStandardStreams() {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

}  // namespace platform
