// File helpers over the standard library: UTF-8 text paths, whole-file
// reads with a testable "does not exist" error, and the atomic write that
// every file the program owns goes through. Thread-safe; concurrent writers
// of the same path must be serialised by the caller.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace base {

// Fixed error for a missing file or folder; ReadFile wraps it.
inline const Error ErrNotExist = Error::Fixed("file does not exist");

// A UTF-8 path text as a filesystem path (and back), on every platform.
std::filesystem::path FsPath(std::string_view utf8);
std::string PathText(const std::filesystem::path& p);

// Joins the non-empty parts with the platform separator and cleans the
// result lexically (no "." or ".." elements, no doubled or trailing
// separators). All parts empty gives "".
std::string JoinPath(std::initializer_list<std::string_view> parts);
// The folder part of `path` ("." when it has none).
std::string DirName(std::string_view path);
// The last element of `path`.
std::string BaseName(std::string_view path);

bool Exists(std::string_view path);

// The whole content of `path`. A missing file yields an error for which
// Is(ErrNotExist) holds.
Result<std::string> ReadFile(std::string_view path);

// Who may read a file the program writes: its owner alone (state, logs,
// anything with a secret or the user's content) or everyone (desktop
// entries, icons, the agent package's own files). Windows files take the
// folder's rules.
enum class FileAccess { kOwnerOnly, kShared };

// Writes a file that must survive a crash, a power cut or a full disk:
// creates the folder of `path` with all missing parents, writes `content`
// into a fresh temporary file beside it (a unique name, created
// exclusively with its final access), flushes it to the disk, renames it
// over `path` and makes the rename durable. Whatever happens, `path` then
// holds either its old content or `content`, never a mix; on failure the
// error names the step and the temporary file is gone.
Status WriteFileAtomic(std::string_view path, std::string_view content,
                       FileAccess access = FileAccess::kOwnerOnly);

// Copies `source` over `target` (created or truncated).
Status CopyFile(std::string_view source, std::string_view target);

// Copies each of `names` that exists in `from_dir` and is missing in
// `to_dir`; how many were copied (failed copies are skipped).
int CopyMissingFiles(std::string_view from_dir, std::string_view to_dir,
                     std::span<const std::string_view> names);

// Creates `dir` and all missing parents.
Status MakeDirs(std::string_view dir);

}  // namespace base
