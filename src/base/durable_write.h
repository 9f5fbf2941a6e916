// The system half of base::WriteFileAtomic: a fresh temporary file
// created exclusively beside the target with its final access, written,
// flushed to the disk, renamed over the target, and the rename itself
// made durable. One implementation per system (posix/, win32/). Internal
// to base; callers use WriteFileAtomic.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/files.h"

namespace base::durable {

// The name every temporary file of a save of `path` starts with, beside
// it: ".<name>.tmp-" (the name cut short enough for any file system).
std::string TemporaryPrefix(std::string_view path);

// Replaces `path` (whose folder exists) with `content`. On any failure the
// temporary file is removed and `path` is left as it was.
Status ReplaceDurably(std::string_view path, std::string_view content, FileAccess access);

}  // namespace base::durable
