// Shell-style matching of one path element, for finding model folders:
// '*' any run of characters, '?' one character, '[...]' a class with
// ranges and '^' negation, and (except on Windows) '\' escaping the next
// character. Pure, thread-safe.
#pragma once

#include <string_view>

namespace uninstall {

enum class GlobResult { kMatch, kNoMatch, kBadPattern };

// Matches `name` against `pattern`. A malformed pattern is reported as
// such whatever the name.
GlobResult GlobMatch(std::string_view pattern, std::string_view name);

}  // namespace uninstall
