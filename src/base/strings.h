// Small ASCII text helpers shared across packages. Pure, thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace base {

// `s` with ASCII letters lower-cased.
std::string ToLowerASCII(std::string_view s);
std::string ToUpperASCII(std::string_view s);
// Equality ignoring the letter case of ASCII letters.
bool EqualFoldASCII(std::string_view a, std::string_view b);
// `needle` in `s` from `from` on, or npos: as string_view::find, but many
// times faster where the needle's first byte is common in `s` (the
// processor's SSE2 where it has it).
std::size_t FindFrom(std::string_view s, std::string_view needle, std::size_t from);
// `s` without the trailing `c`s ("http://h//" and '/' give "http://h").
std::string_view TrimRight(std::string_view s, char c);
// `s` as a log line may carry it: at most `max` bytes (cut where no UTF-8
// character is split), then "…" when anything was left out. Outside input
// (paths, header values) never makes a log line long.
std::string ClipForLog(std::string_view s, std::size_t max = 200);

}  // namespace base
