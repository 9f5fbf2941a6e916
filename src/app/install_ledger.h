// The desktop program's writes to the install ledgers: each call loads,
// records and saves one ledger file as a unit. Safe for concurrent use:
// units on the same file are serialised by a lock per file path.
#pragma once

#include <string_view>

#include "base/error.h"

namespace app {

// Records that this program installed daemon `name` at `version`.
base::Status RecordDaemonInLedger(std::string_view path, std::string_view name,
                                  std::string_view version);
// Drops the record of daemon `name` (an install that placed nothing).
base::Status ForgetDaemonInLedger(std::string_view path, std::string_view name);
// Records model `id` of `backend`; does nothing and succeeds for an empty id.
base::Status RecordModelInLedger(std::string_view path, std::string_view backend,
                                 std::string_view id);

}  // namespace app
