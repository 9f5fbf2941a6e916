// Starting the program at login, switched by the AutoStartAtLogin setting.
// The entry is named "TolvaneOpenclaw" and holds the quoted executable path.
// Callers serialise Enable and Disable (the settings save does).
#pragma once

#include <string_view>

#include "base/error.h"

namespace autostart {

inline constexpr std::string_view kValueName = "TolvaneOpenclaw";

// Creates or replaces the entry; the error of writing it otherwise.
base::Status Enable(std::string_view exe_path);
// Removes the entry; succeeds when there is none.
base::Status Disable();

}  // namespace autostart
