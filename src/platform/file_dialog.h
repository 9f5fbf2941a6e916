// The system's own file-open dialog, for shells that have none of their
// own (the app window on Windows).
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace platform {

// The file the user chose, "" when they cancelled; an error where the
// system has no such dialog for us (Linux: the window shell has its own).
base::Result<std::string> PickFileToOpen(std::string_view title);

}  // namespace platform
