// The read-context file: one file the user attaches for the agent to
// read, copied (first 20000 bytes, under a short header addressed to the
// model) into the agent's workspace as AGENTS.md, which the agent takes
// into its context. The program owns that file: attaching overwrites it,
// detaching deletes it. No lock: the last of two concurrent writes wins.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"
#include "openclaw/paths.h"

namespace openclaw {

inline constexpr std::size_t kReadContextMaxBytes = 20000;

// <workspace>/AGENTS.md, or "" when the workspace cannot be resolved.
std::string ReadContextPath(const Paths& paths);

// Writes the read-context file from `source`; the number of the source's
// bytes it holds (at most kReadContextMaxBytes).
base::Result<std::size_t> SetReadContextFile(std::string_view source, const Paths& paths);

// Deletes the read-context file; a missing file is success.
base::Status ClearReadContextFile(const Paths& paths);

}  // namespace openclaw
