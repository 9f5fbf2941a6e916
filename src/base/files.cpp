/*
 * Wraps std::filesystem and file streams behind UTF-8 path strings, with FsPath and PathText
 * converting at the boundary. Reading, copying and making folders report failures as Result or
 * Status values. WriteFileAtomic makes the folder, hands the replacement to the system half, and
 * only after success clears leftovers of earlier saves, which it recognises by the name
 * TemporaryPrefix gives.
 */
#include "base/files.h"
#include "base/durable_write.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

namespace base {
namespace {

// Only a missing path gets ErrNotExist as its cause, so callers can branch on it with Is(). The
// message already contains the reason, hence WrapWithMessage, which does not append the cause's
// text again.
Error fsError(std::string_view op, std::string_view path,
              const std::error_code& ec) {
  const std::string message = fmt::format("{} {}: {}", op, path, ec.message());
  if (ec == std::errc::no_such_file_or_directory) {
    return Error::WrapWithMessage(message, ErrNotExist);
  }
  return Error(message);
}

// The reason a stream failed to open: the C library's errno where it set
// one, else what the file system says about the path.
std::error_code openFailure(std::string_view path) {
  // Relies on the caller setting errno to 0 before the open; otherwise an older failure would be
  // reported here.
  if (errno != 0) return std::error_code(errno, std::generic_category());
  std::error_code ec;
  (void)std::filesystem::status(FsPath(path), ec);
  // Falls back to a general I/O error when the path itself looks fine, so a failed open never
  // yields a success code.
  return ec ? ec : std::make_error_code(std::errc::io_error);
}

// Temporary files of saves of `path` that a crash or a kill cut short
// (".<name>.tmp-*" beside it); a minute old, so that a save under way in
// another process keeps its own.
void removeStaleTemporaries(std::string_view path) {
  // Entries are compared by file name alone: for "conf/a.json" the stem is ".a.json.tmp-".
  const std::string stem = BaseName(durable::TemporaryPrefix(path));
  const auto stale = std::filesystem::file_time_type::clock::now() - std::chrono::minutes(1);
  // With an error code passed in, a folder that cannot be opened gives an empty loop instead of an
  // exception.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(FsPath(DirName(path)), ec)) {
    if (!PathText(entry.path().filename()).starts_with(stem)) continue;
    std::error_code timeEc;
    // A failed time query returns the smallest possible time, which would count as stale, so the
    // error is checked as well. A failed removal is ignored, and the next save tries again.
    if (entry.last_write_time(timeEc) < stale && !timeEc) std::filesystem::remove(entry.path(), timeEc);
  }
}

}  // namespace

std::filesystem::path FsPath(std::string_view utf8) {
  // The char8_t string marks the bytes as UTF-8; a plain char string would be read in the active
  // code page on Windows.
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string PathText(const std::filesystem::path& p) {
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

// Joins the non-empty parts and normalises the result: "a", "" and "b/../c/" become "a/b/../c/",
// then "a/c/", and finally "a/c" once the trailing separator is dropped. With no non-empty part
// the result is "".
std::string JoinPath(std::initializer_list<std::string_view> parts) {
  std::filesystem::path joined;
  bool any = false;
  for (std::string_view part : parts) {
    if (part.empty()) continue;
    // The path operator starts over at an absolute part, so on POSIX "a" joined with "/b" gives
    // "/b".
    joined = any ? joined / FsPath(part) : FsPath(part);
    any = true;
  }
  if (!any) return "";
  std::filesystem::path clean = joined.lexically_normal();
  std::string out = PathText(clean);
  // lexically_normal keeps a trailing separator ("a/b/"); drop it unless
  // the whole path is a root.
  while (out.size() > 1 &&
         (out.back() == '/' ||
          out.back() == static_cast<char>(
                            std::filesystem::path::preferred_separator)) &&
         PathText(clean.root_path()) != out) {
    out.pop_back();
    clean = FsPath(out);
  }
  return out.empty() ? "." : out;
}

std::string DirName(std::string_view path) {
  const std::filesystem::path parent = FsPath(path).parent_path();
  // A bare name such as "x.txt" gives ".", which callers can create or list like any other folder.
  return parent.empty() ? "." : PathText(parent);
}

std::string BaseName(std::string_view path) {
  // A path ending in a separator has an empty base name.
  return PathText(FsPath(path).filename());
}

bool Exists(std::string_view path) {
  std::error_code ec;
  // A failed query counts as false, so a path that cannot be examined looks the same as a missing
  // one.
  return std::filesystem::exists(FsPath(path), ec);
}

Result<std::string> ReadFile(std::string_view path) {
  std::error_code ec;
  // On POSIX a directory can be opened as a stream and fail only when read, so it is ruled out
  // first with a clear message.
  if (std::filesystem::is_directory(FsPath(path), ec)) {
    return Failf("read {}: is a directory", path);
  }
  // openFailure takes any nonzero errno as the reason, so an older value must be cleared.
  errno = 0;
  std::ifstream in(FsPath(path), std::ios::binary);
  if (!in) return std::unexpected(fsError("open", path, openFailure(path)));
  // The stream library reports some read failures by throwing.
  try {
    std::string content{std::istreambuf_iterator<char>(in),
                        std::istreambuf_iterator<char>()};
    if (in.bad()) return Failf("read {}: input/output error", path);
    return content;
  } catch (const std::exception& e) {
    return Failf("read {}: {}", path, e.what());
  }
}

Status MakeDirs(std::string_view dir) {
  std::error_code ec;
  std::filesystem::create_directories(FsPath(dir), ec);
  // A folder that already exists is not an error.
  if (ec) return std::unexpected(fsError("mkdir", dir, ec));
  return {};
}

Status CopyFile(std::string_view source, std::string_view target) {
  std::ifstream in(FsPath(source), std::ios::binary);
  if (!in) return Failf("open {}: cannot read the file", source);
  // Writes straight into the target, emptying it first; WriteFileAtomic is the one that goes
  // through a temporary file.
  std::ofstream out(FsPath(target), std::ios::binary | std::ios::trunc);
  if (!out) return Failf("create {}: cannot write the file", target);
  std::copy(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(),
            std::ostreambuf_iterator<char>(out));
  // Taken before close(), which flushes the last buffered bytes and can fail by itself; the later
  // check of the stream reports that case separately.
  const bool copied = !in.bad() && static_cast<bool>(out);
  out.close();
  if (!copied) return Failf("copy {} to {}: input/output error", source, target);
  if (!out) return Failf("close {}: input/output error", target);
  return {};
}

int CopyMissingFiles(std::string_view from_dir, std::string_view to_dir,
                     std::span<const std::string_view> names) {
  int copied = 0;
  for (std::string_view name : names) {
    const std::string from = JoinPath({from_dir, name});
    const std::string to = JoinPath({to_dir, name});
    // Existing targets are never overwritten and missing sources are skipped. For three names, one
    // already present and one without a source, the result is at most 1.
    if (!Exists(from) || Exists(to)) continue;
    // A failed copy is left out of the count and does not stop the remaining names.
    if (CopyFile(from, to)) ++copied;
  }
  return copied;
}

std::string durable::TemporaryPrefix(std::string_view path) {
  // At most 64 bytes of the name are kept, leaving room for the ending that makes each temporary
  // file unique.
  return JoinPath({DirName(path), "." + BaseName(path).substr(0, 64) + ".tmp-"});
}

Status WriteFileAtomic(std::string_view path, std::string_view content, FileAccess access) {
  if (auto made = MakeDirs(DirName(path)); !made) return made;
  if (auto replaced = durable::ReplaceDurably(path, content, access); !replaced) return replaced;
  // Runs only after the new content is in place, and its outcome does not affect the returned
  // status.
  removeStaleTemporaries(path);
  return {};
}

}  // namespace base
