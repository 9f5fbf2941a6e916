// Starting a program when the user logs in. Windows: a value under the
// current user's Run key. Linux: an XDG autostart entry
// ($XDG_CONFIG_HOME/autostart/<name>.desktop). Not synchronised: callers
// serialise changes of one name.
#pragma once

#include <string_view>

#include "base/error.h"

namespace platform {

// Makes the login start the program at `exe_path` (quoted, no arguments).
base::Status RegisterLoginItem(std::string_view name, std::string_view exe_path);
// Removes the entry; succeeds when there is none.
base::Status UnregisterLoginItem(std::string_view name);
// The exact command the entry holds, or "" when there is none. For tests
// and diagnostics.
base::Result<std::string> LoginItemCommand(std::string_view name);

}  // namespace platform
