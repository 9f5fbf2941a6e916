// This program as the system's package manager installed it: on Debian
// and Ubuntu the "tolvane-nimbo-drovet" package puts the program folder
// under /opt and a command on the PATH. The package's files are apt's to
// remove; the program neither writes nor deletes them. Nothing on Windows.
#pragma once

#include <string>
#include <string_view>

namespace platform {

inline constexpr std::string_view kSystemPackageName = "tolvane-nimbo-drovet";

// Whether our installed package holds the file or folder `path`, as the
// package manager's own list of the package's files says.
bool SystemPackageHolds(const std::string& path);

// The command the package puts on the PATH when the running program is
// the package's; "" otherwise.
std::string SystemPackageCommand();

}  // namespace platform
