// Only one desktop instance runs: Acquire takes a named machine-wide lock
// and keeps it in a process-wide slot until Release. Safe for concurrent
// use (the slot is guarded by a mutex).
#pragma once

#include <string_view>

#include "base/error.h"

namespace singleton {

inline constexpr std::string_view kMutexName = "Global\\TolvaneOpenclawSingleton";

// true when this process now holds the lock; false (and no error) when
// another process holds it; false and the error when it cannot be taken.
base::Result<bool> Acquire(std::string_view name);
// Releases a held lock; does nothing otherwise.
void Release();

}  // namespace singleton
