// Opening files in the ways only the operating system can: a log stream
// appended to by several processes and never inherited by children.
#pragma once

#include <cstdio>
#include <string_view>

#include "base/error.h"

namespace platform {

// Opens `path` for appending (created when missing, every write at the
// end), not inherited by child processes. The caller fcloses it.
base::Result<std::FILE*> OpenAppendStream(std::string_view path);

// Makes standard output and error write bytes unchanged (Windows would
// otherwise turn "\n" into "\r\n"); nothing to do elsewhere.
void SetBinaryStandardStreams();

}  // namespace platform
