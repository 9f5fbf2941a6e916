// Install output in the process log under a tag naming the install phase:
// "[install/<phase>] <line>", then "[install/<phase>] OK" or
// "[install/<phase>] FAILED: <error>". Safe for concurrent use; lines of
// two calls may interleave, each line stays whole.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace installlog {

// Logs each line of `output`, then the phase's result line.
void Write(std::string_view phase, std::string_view output,
           const std::optional<base::Error>& err);

// The lines of raw installer output: trailing CR/LF of the whole text
// removed, split at LF, trailing CRs of each part removed, empty parts
// dropped.
std::vector<std::string_view> SplitOutputLines(std::string_view output);

}  // namespace installlog
