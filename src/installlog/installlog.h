// The desktop program's install log: the shared module's Write, plus
// WriteLine for the install pipeline's progress lines. Safe for concurrent
// use.
#pragma once

#include <string_view>

#include "common/installlog/installlog.h"

namespace installlog {

// Logs "[install/<phase>] <line>" with trailing CR/LF removed; nothing when
// no text is left. Inner line breaks stay inside the one entry.
void WriteLine(std::string_view phase, std::string_view line);

}  // namespace installlog
