// Downloads, digests and archives for the Linux installers: a release file
// fetched over HTTPS (plain HTTP only from a loopback host) into a
// ".partial" file and renamed when complete, its SHA-256 checked against a
// pinned digest, and a .tar.gz unpacked without letting an entry escape
// the target folder. Linux only; safe for concurrent use on different files.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "setup/installer.h"

namespace setup {

// What went wrong, in the words a person acts on; the errors below wrap
// them under the technical detail.
inline const base::Error ErrNoConnection = base::Error::Fixed("no connection");
inline const base::Error ErrDiskFull = base::Error::Fixed("the disk is full");
inline const base::Error ErrDamagedDownload =
    base::Error::Fixed("the download was damaged or changed; it was deleted");

// The host and port of `url` ("https://github.com/x" → "github.com",
// "http://127.0.0.1:8080/" → "127.0.0.1:8080"); "" without a scheme.
std::string_view URLAuthority(std::string_view url);
// True for URLs that may use plain HTTP: a loopback host.
bool IsLoopbackURL(std::string_view url);

// Fetches `url` (following redirects, the user's proxy variables and the
// system's certificates) into `dest` + ".partial", then renames it to
// `dest`. Progress lines go to `progress` at every tenth of the size. A
// failure leaves at most the ".partial" file. `cancelled` (when given) is
// asked several times a second; once it answers true the transfer stops
// with an error that carries base::ErrCanceled. A host that cannot be
// reached carries ErrNoConnection, a full disk ErrDiskFull.
base::Status Download(std::string_view url, const std::string& dest, const ProgressFunc& progress,
                      const std::function<bool()>& cancelled = {});

// The SHA-256 of the file at `path`, as 64 lower-case hex digits.
base::Result<std::string> FileSHA256(const std::string& path);

// Unpacks the .tar.gz at `archive` into `dest` (made when missing).
// Entries with absolute paths or ".." are refused before anything is
// written from them. A full disk carries ErrDiskFull.
base::Status Unpack(const std::string& archive, const std::string& dest);

}  // namespace setup
