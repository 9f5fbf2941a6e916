/*
 * Fetches a release over libcurl, hashes files with OpenSSL and unpacks archives with libarchive;
 * the three steps are separate calls that share no state. Download itself checks no digest, so a
 * caller that pins one compares FileSHA256's result before calling Unpack. During a transfer, curl
 * calls back into writeChunk and onProgress, which share a Transfer on Download's stack. Failures
 * are turned into errors that carry the no-connection, full-disk or cancelled cause where it is
 * known.
 */
#include "setup/fetch.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <curl/curl.h>
#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "base/cancel.h"
#include "base/files.h"

namespace setup {
namespace {

// curl_global_init is not thread-safe; once per process.
void initCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// State of one transfer, reached by both callbacks through curl's user pointer. It owns nothing:
// the file and the two functions belong to Download and its caller, and outlive the blocking curl
// call.
struct Transfer {
  std::FILE* out = nullptr;
  const ProgressFunc* progress = nullptr;
  const std::function<bool()>* cancelled = nullptr;
  // Starts below zero so that the 0% line is reported too.
  int reportedTenth = -1;
  int writeErrno = 0;  // why the cache file refused a chunk
};

std::size_t writeChunk(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t wrote = std::fwrite(data, size, n, t->out);
  // Saved at once, since later library calls may overwrite errno before transferError reads it.
  if (wrote != n) t->writeErrno = errno;
  // A count below what curl handed over makes it end the transfer with CURLE_WRITE_ERROR.
  return wrote * size;
}

int onProgress(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  // Non-zero ends the transfer (CURLE_ABORTED_BY_CALLBACK).
  if (t->cancelled && *t->cancelled && (*t->cancelled)()) return 1;
  // The total is zero while the size is unknown, for instance before the headers arrive; this also
  // guards the division below.
  if (total <= 0 || !t->progress || !*t->progress) return 0;
  // Whole tenths, rounded down: 37 MB of 100 MB gives 3, reported as 30%. Later calls up to just
  // under 40 MB give 3 again and stay silent.
  const int tenth = static_cast<int>(now * 10 / total);
  if (tenth <= t->reportedTenth) return 0;
  t->reportedTenth = tenth;
  (*t->progress)(fmt::format("Downloaded {}% ({:.1f} of {:.1f} MB)", tenth * 10, now / 1e6, total / 1e6));
  return 0;
}

std::string mb(double bytes) { return fmt::format("{:.1f} MB", bytes / 1e6); }

// The transfer's failure, marked with what a person can act on when it is
// the network or the disk.
base::Error transferError(std::string_view url, CURLcode code, const char* detail, int writeErrno) {
  // The error buffer stays empty when curl has no detail to add; the general text for the code is
  // used then.
  std::string message = fmt::format("download {}: {}", url, detail[0] ? detail : curl_easy_strerror(code));
  switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
      return base::Error::WrapWithMessage(std::move(message), ErrNoConnection);
    case CURLE_WRITE_ERROR:
      // Only a full disk or an exhausted quota counts as ErrDiskFull; other write failures keep
      // their plain message.
      if (writeErrno == ENOSPC || writeErrno == EDQUOT) {
        return base::Error::WrapWithMessage(message + " (" + std::strerror(writeErrno) + ")", ErrDiskFull);
      }
      return base::Error(std::move(message));
    default:
      return base::Error(std::move(message));
  }
}

// A file of the archive that could not be written, marked when the disk
// is full.
std::unexpected<base::Error> unpackWriteError(const std::string& archivePath, const std::string& name,
                                              struct archive* out) {
  const std::string message = fmt::format("unpack {}: {}: {}", archivePath, name, archive_error_string(out));
  // Read from the writing side, because it is the disk writer that failed and holds the errno.
  const int why = archive_errno(out);
  if (why == ENOSPC || why == EDQUOT) return std::unexpected(base::Error::WrapWithMessage(message, ErrDiskFull));
  return std::unexpected(base::Error(message));
}

}  // namespace

base::Status Download(std::string_view url, const std::string& dest, const ProgressFunc& progress,
                      const std::function<bool()>& cancelled) {
  const bool loopback = IsLoopbackURL(url);
  if (!url.starts_with("https://") && !(loopback && url.starts_with("http://"))) {
    return base::Failf("download {}: only HTTPS (or HTTP from this machine) is allowed", url);
  }
  initCurl();
  const std::string partial = dest + ".partial";
  if (auto made = base::MakeDirs(base::DirName(partial)); !made) return made;
  // Opening for write empties a leftover partial file, so a new attempt starts from the first
  // byte.
  std::FILE* out = std::fopen(partial.c_str(), "wbe")  /* close-on-exec */;
  if (!out) return base::Failf("download {}: cannot write {}", url, partial);
  Transfer transfer{.out = out, .progress = &progress, .cancelled = &cancelled};

  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  char error[CURL_ERROR_SIZE] = {0};
  // A string_view need not end in a zero byte, which curl's C interface requires.
  const std::string target(url);
  curl_easy_setopt(curl.get(), CURLOPT_URL, target.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, error);
  // The release host hands downloads on to its storage host.
  curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_MAXREDIRS, 10L);
  // For a download that starts on HTTPS, this and the redirect setting below also refuse a
  // redirect to plain HTTP.
  curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, loopback ? "http,https" : "https");
  curl_easy_setopt(curl.get(), CURLOPT_REDIR_PROTOCOLS_STR, loopback ? "http,https" : "https");
  // Makes an HTTP status of 400 or above a failure; otherwise the server's error page would be
  // saved as the release.
  curl_easy_setopt(curl.get(), CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, 30L);
  // A stalled transfer (under 1 byte/s for a minute) ends; a slow one does not.
  curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(curl.get(), CURLOPT_USERAGENT, "TolvaneNimboDrovet");
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &writeChunk);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl.get(), CURLOPT_XFERINFOFUNCTION, &onProgress);
  curl_easy_setopt(curl.get(), CURLOPT_XFERINFODATA, &transfer);
  // Progress calls are off by default in curl; without this line neither the progress lines nor
  // `cancelled` would work.
  curl_easy_setopt(curl.get(), CURLOPT_NOPROGRESS, 0L);
  const CURLcode code = curl_easy_perform(curl.get());
  // Closed before any return below, so the handle is released on failure as well. Closing also
  // flushes buffered bytes, so a full disk may show up only here, after curl reported success.
  const bool closed = std::fclose(out) == 0;
  const int closeErrno = errno;
  // Tested ahead of the general failure so that a cancelled run carries ErrCanceled.
  if (code == CURLE_ABORTED_BY_CALLBACK) return std::unexpected(base::Error::Wrap(fmt::format("download {}", url), base::ErrCanceled));
  if (code != CURLE_OK) return std::unexpected(transferError(url, code, error, transfer.writeErrno));
  if (!closed) {
    const int why = closeErrno;
    const std::string message = fmt::format("download {}: cannot write {}: {}", url, partial, std::strerror(why));
    if (why == ENOSPC || why == EDQUOT) return std::unexpected(base::Error::WrapWithMessage(message, ErrDiskFull));
    return base::Fail(message);
  }
  curl_off_t size = 0;
  curl_easy_getinfo(curl.get(), CURLINFO_SIZE_DOWNLOAD_T, &size);
  std::error_code ec;
  // Both names are in the same folder, so the rename stays on one file system and `dest` appears
  // only once its content is complete.
  std::filesystem::rename(base::FsPath(partial), base::FsPath(dest), ec);
  if (ec) return base::Failf("download {}: rename into the cache: {}", url, ec.message());
  if (progress) progress("Downloaded " + mb(static_cast<double>(size)) + " to " + dest);
  return {};
}

base::Result<std::string> FileSHA256(const std::string& path) {
  std::ifstream in(base::FsPath(path), std::ios::binary);
  if (!in) return base::Failf("sha256 {}: cannot open", path);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
  char buffer[1 << 16];
  while (in) {
    in.read(buffer, sizeof buffer);
    // The last read usually comes up short and sets the stream's fail state, yet its bytes still
    // count: 150000 bytes are hashed as 65536, 65536 and 18928.
    if (in.gcount() > 0) EVP_DigestUpdate(ctx.get(), buffer, static_cast<std::size_t>(in.gcount()));
  }
  // Reaching the end also sets the fail bit, so only bad() tells a real read error apart.
  if (in.bad()) return base::Failf("sha256 {}: read error", path);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &length);
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

namespace {

// Symbolic-link targets: whether `rel`, taken from the unpack folder, is
// absolute or climbs above that folder.
bool leavesFolder(const std::string& rel) {
  const std::filesystem::path path(rel);
  if (path.is_absolute() || path.has_root_name()) return true;
  // Levels below the unpack folder. "bin/../lib/x" goes 1, 0, 1, 2 and stays inside; "a/../../b"
  // goes 1, 0, -1 and leaves it, even though it descends again.
  int depth = 0;
  for (const auto& part : path) {
    if (part == "..") {
      if (--depth < 0) return true;
    } else if (part != "." && !part.empty()) {
      ++depth;
    }
  }
  return false;
}

// Entry names and hard-link targets: relative, and never through "..".
bool unsafeEntryPath(const std::string& rel) {
  const std::filesystem::path path(rel);
  bool unsafe = path.is_absolute() || path.has_root_name();
  // Stricter than leavesFolder: "a/../b" is refused although it would end up inside.
  for (const auto& part : path) unsafe |= part == "..";
  return unsafe;
}

}  // namespace

// Copies entry by entry from a gzip tar reader to a disk writer, checking names before they are
// joined to `dest`. The first failure ends the run and leaves the entries already written in
// place.
base::Status Unpack(const std::string& archivePath, const std::string& dest) {
  if (auto made = base::MakeDirs(dest); !made) return made;
  std::unique_ptr<archive, decltype(&archive_read_free)> in(archive_read_new(), archive_read_free);
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  std::unique_ptr<archive, decltype(&archive_write_free)> out(archive_write_disk_new(), archive_write_free);
  // The writer adds its own checks: it refuses ".." in paths and will not write through a symbolic
  // link, such as one an earlier entry created.
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                                ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS);
  if (archive_read_open_filename(in.get(), archivePath.c_str(), 1 << 16) != ARCHIVE_OK) {
    return base::Failf("unpack {}: {}", archivePath, archive_error_string(in.get()));
  }
  archive_entry* entry = nullptr;
  for (;;) {
    const int r = archive_read_next_header(in.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    // Warnings count as failures too, since anything but ARCHIVE_OK stops here.
    if (r != ARCHIVE_OK) return base::Failf("unpack {}: {}", archivePath, archive_error_string(in.get()));
    // A copy, because the entry's path is replaced below while messages still give the archive's
    // own name.
    const std::string name = archive_entry_pathname(entry);
    if (unsafeEntryPath(name)) return base::Failf("unpack {}: entry {} would land outside the folder", archivePath, name);
    if (const char* link = archive_entry_hardlink(entry)) {
      if (unsafeEntryPath(link)) {
        return base::Failf("unpack {}: {} links to {}, outside the folder", archivePath, name, link);
      }
      // Hard-link targets are named from the archive's root, so they need the same prefix as the
      // entry's path.
      archive_entry_set_hardlink(entry, base::JoinPath({dest, link}).c_str());
    }
    if (const char* target = archive_entry_symlink(entry)) {
      // A symbolic link is resolved from its own folder, so the target is judged from there and
      // stored unchanged. For "bin/tool", "../lib/tool" is accepted and "../../x" refused.
      const auto from = std::filesystem::path(name).parent_path();
      if (std::filesystem::path(target).is_absolute() || leavesFolder((from / target).string())) {
        return base::Failf("unpack {}: {} points to {}, outside the folder", archivePath, name, target);
      }
    }
    // A release's files need no set-id bits, and nobody else may write them.
    archive_entry_set_perm(entry, archive_entry_perm(entry) & ~mode_t{S_ISUID | S_ISGID | S_IWGRP | S_IWOTH});
    archive_entry_set_pathname(entry, base::JoinPath({dest, name}).c_str());
    if (archive_write_header(out.get(), entry) != ARCHIVE_OK) return unpackWriteError(archivePath, name, out.get());
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    int got;
    // The offset is passed along so that blocks of a sparse file land in their right places.
    while ((got = archive_read_data_block(in.get(), &block, &size, &offset)) == ARCHIVE_OK) {
      if (archive_write_data_block(out.get(), block, size, offset) != ARCHIVE_OK) {
        return unpackWriteError(archivePath, name, out.get());
      }
    }
    // Only ARCHIVE_EOF means the entry's data was read to its end; a damaged or cut-off archive
    // ends the loop with another code.
    if (got != ARCHIVE_EOF) return base::Failf("unpack {}: {}: {}", archivePath, name, archive_error_string(in.get()));
    // Completes the entry on disk, so a write failure can still surface at this point.
    if (archive_write_finish_entry(out.get()) != ARCHIVE_OK) return unpackWriteError(archivePath, name, out.get());
  }
  return {};
}

}  // namespace setup
