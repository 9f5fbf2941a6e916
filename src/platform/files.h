// Files in the ways only the operating system knows them: a log stream
// appended to by several processes and never inherited by children, and
// links examined without being followed.
#pragma once

#include <cstdio>
#include <string_view>

#include "base/error.h"

namespace platform {

// Opens `path` for appending (created when missing, every write at the
// end), not inherited by child processes. The caller fcloses it.
base::Result<std::FILE*> OpenAppendStream(std::string_view path);

// True when `path` itself is a link: a symbolic link, or on Windows any
// reparse point (junctions and mount points included). The link is
// examined, never followed.
bool IsLink(std::string_view path);
// Where the link `path` points: its stored text (possibly relative) on
// Linux; on Windows the final path its target resolves to. An error when
// `path` is not a link or cannot be read.
base::Result<std::string> LinkTarget(std::string_view path);

// True when users other than the owner may read `path` (group or other
// read bits on Linux). On Windows a file under the user's profile is
// private by its inherited access list: false.
bool ReadableByOthers(std::string_view path);

// Makes standard output and error write bytes unchanged (Windows would
// otherwise turn "\n" into "\r\n"); nothing to do elsewhere.
void SetBinaryStandardStreams();

}  // namespace platform
