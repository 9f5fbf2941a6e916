// The LLM server's own configuration file (config.json under the user's
// profile) as this program edits it: only "ctx_size" and
// "llamacpp"."backend" are touched; every other member keeps its value
// text (re-indented only); rebuilt levels come out in sorted key order;
// the file is rewritten in place and never created. Also the context-size
// policy of the assistant modes. Not synchronised: callers edit from
// start-up, the install job and settings changes only.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"

namespace lemonade {

// 8192 for "chat", 16384 for "read", else 65536 with agent tools unlocked
// and 32768 without.
std::int64_t CtxSizeForMode(std::string_view mode, bool unlockAgentTools);
// The light modes ("chat", "read") may lower the size; full mode only
// raises it.
bool CtxModeAllowsLower(std::string_view mode);

// Pins "llamacpp"."backend"; true when the file was rewritten.
base::Result<bool> EnsureLlamaCppBackend(std::string_view path, std::string_view backend);
// Raises "ctx_size" to `n` when smaller.
base::Result<bool> EnsureCtxSize(std::string_view path, std::int64_t n);
// Sets "ctx_size" to exactly `n`.
base::Result<bool> SetCtxSizeExact(std::string_view path, std::int64_t n);
base::Result<bool> applyCtxSize(std::string_view path, std::int64_t n, bool allowLower);

}  // namespace lemonade
